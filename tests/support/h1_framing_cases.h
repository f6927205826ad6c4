// One table of HTTP/1.1 responses and how their bodies are framed, for both
// sides that frame them: the parser (the body plan of the final head, and a
// chunked body's framing) and the connection (what reading the body gives, and
// whether the connection carries another request after it).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "http/h1/parser.h"

namespace http::test_support {

// A case names only the fields it needs; the others keep their defaults,
// written out because g++ warns of members left out of a designated
// initializer that have none.
struct FramingCase {
    // Members must stay in this order, because a designated initializer names them in the order of
    // declaration. Moving `body` above `content_length`, for instance, would stop the "length"
    // case from compiling.
    std::string name;
    // May hold more than one head, as in the interim cases, and bytes that belong to no body: the
    // 101 case carries "stray" after its head, and its expected body is still empty. In the
    // truncated cases the place where the string stops is the point of the case: "5\r\nhel" ends
    // two bytes short of the five that its chunk announces.
    std::string response;              // the server's bytes; the stream ends after them unless `after` follows
    // Kept apart from `response` so that the end of `response` marks where reading must stop. In
    // the one case that sets it, a reader that went past the empty line closing the chunked body
    // would swallow part of the next status line.
    std::string after = {};            // bytes after the response, never read for it: the start of the next one
    // A case that sets this leaves every later member at its default, since a refused head has no
    // plan and no body. The quoted value is the whole field after joining: repeated fields are
    // joined with ", ", so "5," and "5" give "5,, 5", and a folded line is joined with one space,
    // so "5" continued by "5" gives "5 5".
    std::string head_error = {};       // why the response is refused (kind protocol); empty when it is accepted
    // LENGTH is 0 for every framing but `length`, even when the head names a number: a 204 with
    // "Content-Length: 9" is "none 0 keep". The last word is what the head alone allows, so a body
    // that later breaks off or is malformed still has "keep" here, and `reusable` tells the
    // difference.
    std::string plan = {};             // the final head's body plan: "FRAMING LENGTH keep|close"
    // Stays -1 where the length cannot be known before reading, which is for chunked and
    // until-close bodies. A Content-Length beside chunked is not announced either: the "length and
    // chunked" case names 100 and still expects -1. A response that cannot have a body announces
    // 0, whatever its field says.
    std::int64_t content_length = -1;  // as the connection announces it
    // Data counts as read before the framing after it is checked. In "5\r\nhelloXX" all five bytes
    // of the chunk are expected here, although the missing line end then fails the body.
    std::string body = {};             // what the body reads before its end or its error
    // Set only with an accepted head, and never together with `truncated`: the one means that
    // wrong bytes arrived, the other that too few did. A quoted chunk size leaves out the
    // extension, so the line ";ext" is reported as an empty size.
    std::string body_error = {};       // a framing error (kind body); empty for none
    // One byte after a chunk's data is not enough to refuse it: "helloX" followed by the end is
    // truncated, while "helloXX" is a framing error. An until-close body cannot be truncated this
    // way, since the end of the stream is its regular end.
    bool truncated = false;            // the stream ends inside the body: the connection reads "unexpected EOF"
    // True only when the plan says "keep" and the body also ended without an error. A body that
    // was cut short or refused leaves the connection at an unknown place in the byte stream, where
    // the next response could not be found.
    bool reusable = false;             // the connection, once the body ended
};

// Builds a new table on each call, so a caller owns its copy and may change it. A new case states
// both the parser's result (`head_error` or `plan`) and the connection's (`content_length`,
// `body`, `reusable`), and the two must agree.
inline std::vector<FramingCase> h1_framing_cases() {
    // Only the status line, without the empty line that ends a head: each case adds its fields and
    // that empty line itself. The until-close case adds nothing but "\r\n", which makes a head
    // with no fields at all. Being a std::string, it lets the literals be joined with +.
    const std::string ok = "HTTP/1.1 200 OK\r\n";
    // A complete head, its empty line included, so whatever a case appends is already body. Cases
    // that need other fields, or another spelling of the coding, start from `ok` instead.
    const std::string chunked = ok + "Transfer-Encoding: chunked\r\n\r\n";
    // With the limit of 16384 that the error text below spells out, this is 16382 zeros. Adding
    // "1\r" makes exactly 16384 bytes, the LF not counted, and "01\r" makes 16385, one too many.
    // Leading zeros keep the size at 1, so only the length of the line is tested, not an overflow.
    // A change of the limit must also change that text.
    const std::string long_line(h1::max_chunk_line_bytes - 2, '0');  // with "1\r", the longest chunk-size line
    // The overflow cases sit just past the largest signed 64-bit value: 9223372036854775808 and
    // hexadecimal 8000000000000000 are both 2^63. Where a value has several faults, the text fixes
    // which one is reported: "5, 6, x" is a conflict, because 6 already differs from 5 before the
    // malformed x is reached.
    return {
        // Bodies delimited by Content-Length, or absent.
        {.name = "length",
         .response = ok + "Content-Length: 5\r\n\r\nhello",
         .plan = "length 5 keep",
         .content_length = 5,
         .body = "hello",
         .reusable = true},
        {.name = "repeated equal length",
         .response = ok + "Content-Length: 5, 5\r\ncontent-length: 5\r\n\r\nhello",
         .plan = "length 5 keep",
         .content_length = 5,
         .body = "hello",
         .reusable = true},
        {.name = "zero length",
         .response = ok + "Content-Length: 0\r\n\r\n",
         .plan = "length 0 keep",
         .content_length = 0,
         .reusable = true},
        {.name = "204 has no body",
         .response = "HTTP/1.1 204 No Content\r\nContent-Length: 9\r\n\r\n",
         .plan = "none 0 keep",
         .content_length = 0,
         .reusable = true},
        {.name = "304 has no body",
         .response = "HTTP/1.1 304 Not Modified\r\nContent-Length: 9\r\n\r\n",
         .plan = "none 0 keep",
         .content_length = 0,
         .reusable = true},
        {.name = "interim responses skipped",
         .response = "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 103 Early Hints\r\nLink: </s>\r\n\r\n" + ok +
                     "Content-Length: 2\r\n\r\nok",
         .plan = "length 2 keep",
         .content_length = 2,
         .body = "ok",
         .reusable = true},
        {.name = "interim response, then the end",
         .response = "HTTP/1.1 100 Continue\r\n\r\n",
         .head_error = "server closed the connection after an interim (1xx) response and before the final response"},
        {.name = "101 is final and ends reuse",
         .response = "HTTP/1.1 101 Switching Protocols\r\nUpgrade: x\r\n\r\nstray",
         .plan = "none 0 close",
         .content_length = 0},
        {.name = "until close",
         .response = ok + "\r\nuntil the end",
         .plan = "until_close 0 close",
         .body = "until the end"},

        // Chunked bodies.
        {.name = "chunked with extensions and trailers",
         .response = chunked + "5;name=value\r\nhello\r\n6 ; x\r\n world\r\n0\r\nTrailer-A: 1\r\nTrailer-B: 2\r\n\r\n",
         .plan = "chunked 0 keep",
         .body = "hello world",
         .reusable = true},
        {.name = "chunked upper-case hex, bare LF",
         .response = chunked + "A\n0123456789\n0\n\n",
         .plan = "chunked 0 keep",
         .body = "0123456789",
         .reusable = true},
        {.name = "chunked coding in any case",
         .response = ok + "Transfer-Encoding: Chunked\r\n\r\n1\r\nx\r\n0\r\n\r\n",
         .plan = "chunked 0 keep",
         .body = "x",
         .reusable = true},
        {.name = "chunked body followed by the next response",
         .response = chunked + "1\r\nx\r\n0\r\n\r\n",
         .after = ok,
         .plan = "chunked 0 keep",
         .body = "x",
         .reusable = true},
        {.name = "longest chunk-size line",
         .response = chunked + long_line + "1\r\nx\r\n0\r\n\r\n",
         .plan = "chunked 0 keep",
         .body = "x",
         .reusable = true},

        // Whether the connection stays open.
        {.name = "Connection: close",
         .response = ok + "Connection: close\r\nContent-Length: 2\r\n\r\nok",
         .plan = "length 2 close",
         .content_length = 2,
         .body = "ok"},
        {.name = "close token in a list",
         .response = ok + "Connection: Keep-Alive, CLOSE\r\nContent-Length: 2\r\n\r\nok",
         .plan = "length 2 close",
         .content_length = 2,
         .body = "ok"},
        {.name = "close token with blanks around it",
         .response = ok + "Connection:  Close \r\nContent-Length: 2\r\n\r\nok",
         .plan = "length 2 close",
         .content_length = 2,
         .body = "ok"},
        {.name = "not the close token",
         .response = ok + "Connection: closed\r\nContent-Length: 2\r\n\r\nok",
         .plan = "length 2 keep",
         .content_length = 2,
         .body = "ok",
         .reusable = true},
        {.name = "HTTP/1.0",
         .response = "HTTP/1.0 200 OK\r\nContent-Length: 2\r\n\r\nok",
         .plan = "length 2 close",
         .content_length = 2,
         .body = "ok"},
        {.name = "HTTP/1.0 keep-alive",
         .response = "HTTP/1.0 200 OK\r\nConnection: keep-alive\r\nContent-Length: 2\r\n\r\nok",
         .plan = "length 2 keep",
         .content_length = 2,
         .body = "ok",
         .reusable = true},
        {.name = "HTTP/1.0, not the keep-alive token",
         .response = "HTTP/1.0 200 OK\r\nConnection: keep-alive-ish\r\nContent-Length: 2\r\n\r\nok",
         .plan = "length 2 close",
         .content_length = 2,
         .body = "ok"},
        {.name = "length and chunked",
         .response = ok + "Content-Length: 100\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nok\r\n0\r\n\r\n",
         .plan = "chunked 0 close",
         .body = "ok"},

        // Folded field lines, framing fields among them, read as their whole values.
        {.name = "folded length",
         .response = ok + "Set-Cookie: a=b;\r\n domain=localhost;\r\nContent-Length:\r\n \t5\r\n\r\nhello",
         .plan = "length 5 keep",
         .content_length = 5,
         .body = "hello",
         .reusable = true},
        {.name = "folded chunked coding and close token",
         .response = ok + "Transfer-Encoding:\n\tchunked\nConnection: keep-alive,\n close\n\n1\r\nx\r\n0\r\n\r\n",
         .plan = "chunked 0 close",
         .body = "x"},
        {.name = "folded lengths that conflict",
         .response = ok + "Content-Length: 5,\r\n 6\r\n\r\nhello",
         .head_error = "conflicting Content-Length values \"5, 6\""},
        {.name = "folded length that is malformed",
         .response = ok + "Content-Length: 5\r\n 5\r\n\r\nhello",
         .head_error = "malformed Content-Length \"5 5\""},
        {.name = "continuation of no field",
         .response = ok + " Content-Length: 5\r\n\r\nhello",
         .head_error = "malformed HTTP header name \" Content-Length\""},

        // The stream ends inside the body.
        {.name = "truncated length",
         .response = ok + "Content-Length: 10\r\n\r\nhello",
         .plan = "length 10 keep",
         .content_length = 10,
         .body = "hello",
         .truncated = true},
        {.name = "truncated chunk",
         .response = chunked + "5\r\nhel",
         .plan = "chunked 0 keep",
         .body = "hel",
         .truncated = true},
        {.name = "no line end after the last chunk's data",
         .response = chunked + "5\r\nhelloX",
         .plan = "chunked 0 keep",
         .body = "hello",
         .truncated = true},
        {.name = "no last chunk",
         .response = chunked + "5\r\nhello\r\n",
         .plan = "chunked 0 keep",
         .body = "hello",
         .truncated = true},
        {.name = "truncated trailers",
         .response = chunked + "0\r\nTrailer: x\r\n",
         .plan = "chunked 0 keep",
         .truncated = true},

        // Chunked framing refused.
        {.name = "bad chunk size",
         .response = chunked + "zz\r\nhello\r\n0\r\n\r\n",
         .plan = "chunked 0 keep",
         .body_error = "malformed chunk size \"zz\""},
        {.name = "empty chunk size",
         .response = chunked + ";ext\r\n",
         .plan = "chunked 0 keep",
         .body_error = "malformed chunk size \"\""},
        {.name = "overflowing chunk size",
         .response = chunked + "8000000000000000\r\n",
         .plan = "chunked 0 keep",
         .body_error = "chunk size too large \"8000000000000000\""},
        {.name = "chunk-size line too long",
         .response = chunked + long_line + "01\r\nx\r\n0\r\n\r\n",
         .plan = "chunked 0 keep",
         .body_error = "chunk size line longer than 16384 bytes"},
        {.name = "data longer than its chunk",
         .response = chunked + "5\r\nhelloXX\r\n0\r\n\r\n",
         .plan = "chunked 0 keep",
         .body = "hello",
         .body_error = "malformed chunked encoding: no line end after chunk data"},
        {.name = "CR without LF after chunk data",
         .response = chunked + "5\r\nhello\rX\r\n",
         .plan = "chunked 0 keep",
         .body = "hello",
         .body_error = "malformed chunked encoding: no line end after chunk data"},

        // Heads whose framing is refused.
        {.name = "malformed length",
         .response = ok + "Content-Length: 12a\r\n\r\n",
         .head_error = "malformed Content-Length \"12a\""},
        {.name = "negative length",
         .response = ok + "Content-Length: -1\r\n\r\n",
         .head_error = "malformed Content-Length \"-1\""},
        {.name = "empty length",
         .response = ok + "Content-Length:\r\n\r\n",
         .head_error = "malformed Content-Length \"\""},
        {.name = "comma ending a length",
         .response = ok + "Content-Length: 5,\r\nContent-Length: 5\r\n\r\n",
         .head_error = "malformed Content-Length \"5,, 5\""},
        {.name = "empty length after a valid one",
         .response = ok + "Content-Length: 5\r\nContent-Length:\r\n\r\n",
         .head_error = "malformed Content-Length \"5, \""},
        {.name = "overflowing length",
         .response = ok + "Content-Length: 9223372036854775808\r\n\r\n",
         .head_error = "malformed Content-Length \"9223372036854775808\""},
        {.name = "conflicting lengths",
         .response = ok + "Content-Length: 5\r\nContent-Length: 6\r\n\r\nhello",
         .head_error = "conflicting Content-Length values \"5, 6\""},
        {.name = "conflict before a malformed length",
         .response = ok + "Content-Length: 5\r\nContent-Length: 6\r\nContent-Length: x\r\n\r\n",
         .head_error = "conflicting Content-Length values \"5, 6, x\""},
        {.name = "unsupported coding",
         .response = ok + "Transfer-Encoding: gzip, chunked\r\n\r\n",
         .head_error = "unsupported transfer encoding \"gzip, chunked\""},
        {.name = "chunked named twice",
         .response = ok + "Transfer-Encoding: chunked\r\nTransfer-Encoding: chunked\r\n\r\n",
         .head_error = "unsupported transfer encoding \"chunked, chunked\""},
    };
}

}  // namespace http::test_support
