// Writes the fuzz targets' seed corpora under fuzz/corpus/<target>/: HTTP/1.1
// responses and HTTP/2 frame sequences as node's own servers send them on
// loopback, gzip bodies from node's zlib, SOCKS 5 replies as RFC 1928 lays
// them out, and URLs and proxy values of the kind the tests use.
// Run: node fuzz/capture-seeds.mjs (rewrites the seeds it makes, and keeps
// each corpus's grown/ folder).
import { mkdirSync, readdirSync, rmSync, writeFileSync } from 'node:fs';
import http from 'node:http';
import http2 from 'node:http2';
import net from 'node:net';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { gzipSync } from 'node:zlib';

const corpusRoot = join(dirname(fileURLToPath(import.meta.url)), 'corpus');

// Rewrites the seeds this script makes; grown/ (what fuzzing campaigns found
// beyond them, minimised) stays as it is.
function writeCorpus(target, seeds) {
  const dir = join(corpusRoot, target);
  mkdirSync(dir, { recursive: true });
  for (const name of readdirSync(dir)) {
    if (name !== 'grown') rmSync(join(dir, name), { recursive: true, force: true });
  }
  for (const [name, bytes] of Object.entries(seeds)) writeFileSync(join(dir, name), bytes);
}

// Listens on 127.0.0.1 and relays every connection to `server`, keeping what
// the server sent on each. Resolves to { port, captures, close }.
async function recordingRelay(serverPort) {
  const captures = [];
  const sockets = new Set();
  const relay = net.createServer((client) => {
    const upstream = net.connect(serverPort, '127.0.0.1');
    const received = [];
    captures.push(received);
    for (const socket of [client, upstream]) {
      sockets.add(socket);
      socket.on('error', () => {});
    }
    client.pipe(upstream);
    upstream.on('data', (chunk) => { received.push(chunk); client.write(chunk); });
    upstream.on('end', () => client.end());
  });
  await new Promise((resolve) => relay.listen(0, '127.0.0.1', resolve));
  return {
    port: relay.address().port,
    bytes: (index) => Buffer.concat(captures[index]),
    close: () => new Promise((resolve) => { for (const s of sockets) s.destroy(); relay.close(resolve); }),
  };
}

// HTTP/1.1 responses written by hand, as node's server would not send them
// (folded field lines, an interim response alone, a Location with spaces,
// framing fields at their edges, chunk-size lines at and over their limit):
// the byte that sets the size of the pieces, then the server's bytes.
function handWrittenHttp1Seeds() {
  const next = 'HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok';
  const chunked = 'HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n';
  const longestChunkLine = '0'.repeat(16 * 1024 - 2);  // with "1\r", as long as a chunk-size line may be
  const seeds = {
    'close-and-keep-alive': [0, 'HTTP/1.1 200 OK\r\nConnection: close, keep-alive\r\nContent-Length: 2\r\n\r\nok'],
    'length-list-with-empty-element': [1, 'HTTP/1.1 200 OK\r\nContent-Length: 1,\r\n\r\nx' + next],
    'empty-coding-elements': [0, 'HTTP/1.1 200 OK\r\nTransfer-Encoding: , chunked,\r\n\r\n1\r\nx\r\n0\r\n\r\n' + next],
    'http10-chunked-keep-alive': [7, 'HTTP/1.0 200 OK\r\nConnection: keep-alive\r\nTransfer-Encoding: chunked\r\n\r\n'
      + '1\r\nx\r\n0\r\n\r\n' + next],
    'control-bytes-in-values': [1, 'HTTP/1.1 200 OK\r\nX-A: a\rb\0c\x7f\r\nContent-Length: 2\x01\r\n\r\nok' + next],
    'longest-chunk-line': [0, `${chunked}${longestChunkLine}1\r\nx\r\n0\r\n\r\n${next}`],
    'chunk-line-over-the-limit': [0, `${chunked}${longestChunkLine}01\r\nx\r\n0\r\n\r\n`],
    'folded-fields': [1, 'HTTP/1.1 200 OK\r\nSet-Cookie: a=b;\r\n domain=localhost;\r\nServer: test\r\n folded\r\n'
      + 'Content-Length:\r\n\t5\r\n\r\nhello' + next],
    'redirect-spaced-query': [7, 'HTTP/1.1 302 Found\r\nLocation: /moo.html/?name=d a niel&testcase=/400002\r\n'
      + 'Content-Length: 0\r\n\r\n' + next],
    'interim-then-close': [0, 'HTTP/1.1 100 Continue\r\n\r\n'],
  };
  return Object.fromEntries(Object.entries(seeds).map(([name, [piece, bytes]]) =>
    [name, Buffer.concat([Buffer.from([piece]), Buffer.from(bytes, 'latin1')])]));
}

// HTTP/1.1: raw requests through the relay to node's http server; the seed is
// everything the server sent, after one byte that the target reads as the
// size of the pieces it cuts the input into (0: whole).
async function captureHttp1() {
  const answers = {
    'content-length': (req, res) => res.end('hello'),
    chunked: (req, res) => { res.write('chunk one '); res.write('two'); res.end(); },
    trailers: (req, res) => {
      res.writeHead(200, { 'Transfer-Encoding': 'chunked', Trailer: 'X-Sum' });
      res.write('body');
      res.addTrailers({ 'X-Sum': '4' });
      res.end();
    },
    gzip: (req, res) => { res.writeHead(200, { 'Content-Encoding': 'gzip' }); res.end(gzipSync('inflated '.repeat(20))); },
    'no-content': (req, res) => { res.statusCode = 204; res.end(); },
    'not-modified': (req, res) => { res.statusCode = 304; res.end(); },
    'early-hints': (req, res) => { res.writeEarlyHints({ link: '</a.css>; rel=preload' }); res.end('after hints'); },
    'close-delimited': (req, res) => { res.writeHead(200, { Connection: 'close' }); res.write('until '); res.end('the end'); },
    redirect: (req, res) => { res.writeHead(301, { Location: '/next' }); res.end('moved'); },
    'not-found': (req, res) => { res.writeHead(404, { 'Content-Type': 'text/html' }); res.end('<h1>404</h1>'); },
  };
  const seeds = {};
  for (const [name, answer] of Object.entries(answers)) {
    const server = http.createServer(answer);
    server.keepAliveTimeout = 1000;
    await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
    const relay = await recordingRelay(server.address().port);
    await new Promise((resolve) => {
      const socket = net.connect(relay.port, '127.0.0.1');
      const request = 'GET / HTTP/1.1\r\nHost: fuzz.test\r\nUser-Agent: fetchbench/1.1\r\nAccept-Encoding: gzip\r\n\r\n';
      socket.write(request + request);  // two exchanges where the connection is kept
      socket.on('error', resolve);
      socket.on('close', resolve);
      setTimeout(() => socket.destroy(), 300);
    });
    const piece = [0, 7, 1][Object.keys(seeds).length % 3];
    seeds[name] = Buffer.concat([Buffer.from([piece]), relay.bytes(0)]);
    await relay.close();
    server.closeAllConnections();
    await new Promise((resolve) => server.close(resolve));
  }
  writeCorpus('h1_response', { ...seeds, ...handWrittenHttp1Seeds() });
}

// HTTP/2: node's client makes two requests, one after the other, through the
// relay to node's cleartext server; the seed is every frame the server sent.
async function captureHttp2() {
  const respond = (stream, body = 'ok', head = {}) => { stream.respond({ ':status': 200, ...head }); stream.end(body); };
  const answers = {
    'two-bodies': (stream) => respond(stream, 'body of the stream'),
    gzip: (stream) => respond(stream, gzipSync('inflated '.repeat(20)), { 'content-encoding': 'gzip' }),
    'early-hints': (stream) => {
      stream.additionalHeaders({ ':status': 103, link: '</a.css>; rel=preload' });
      respond(stream);
    },
    trailers: (stream) => {
      stream.respond({ ':status': 200 }, { waitForTrailers: true });
      stream.on('wantTrailers', () => stream.sendTrailers({ 'x-sum': '2' }));
      stream.end('ok');
    },
    continuation: (stream) => respond(stream, 'ok', stream.id === 1 ? { 'x-large': '~'.repeat(17_000) } : {}),
    'refused-second': (stream) => (stream.id === 1 ? respond(stream) : stream.close(http2.constants.NGHTTP2_REFUSED_STREAM)),
    'goaway-after-first': (stream) => { respond(stream); stream.session.goaway(0, stream.id); },
    'no-more-streams': (stream) => { stream.session.settings({ maxConcurrentStreams: 0 }); respond(stream); },
    'ping-while-idle': (stream) => { respond(stream); stream.session.ping(() => {}); },
  };
  const seeds = {};
  for (const [name, answer] of Object.entries(answers)) {
    const server = http2.createServer({ maxSendHeaderBlockLength: 1 << 20 });
    server.on('stream', (stream) => { stream.on('error', () => {}); answer(stream); });
    const sessions = [];
    server.on('session', (session) => { sessions.push(session); session.on('error', () => {}); });
    await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
    const relay = await recordingRelay(server.address().port);
    const client = http2.connect(`http://127.0.0.1:${relay.port}`);
    client.on('error', () => {});
    for (let i = 0; i < 2; i++) {
      // A request the session refuses to start, or that the server never
      // takes, ends the capture of this case.
      await new Promise((resolve) => {
        setTimeout(resolve, 300);
        try {
          const request = client.request({ ':path': '/' });
          request.on('error', resolve);
          request.on('close', resolve);
          request.resume();
        } catch {
          resolve();
        }
      });
    }
    await new Promise((resolve) => setTimeout(resolve, 100));
    client.destroy();
    seeds[name] = relay.bytes(0);
    await relay.close();
    for (const session of sessions) session.destroy();
    await new Promise((resolve) => server.close(resolve));
  }
  writeCorpus('h2_frames', { ...seeds, ...handWrittenHttp2Seeds() });
}

// HTTP/2 frames written by hand, as node's server does not send them: a
// header list over the client's 10 MiB limit once decoded, yet 7 KiB on the
// wire, since HPACK sends each repeat of a field as a one-byte reference to
// its dynamic table (RFC 7541); RST_STREAM(NO_ERROR) in the middle of a body
// (node ends the stream first).
function handWrittenHttp2Seeds() {
  const frame = (type, flags, streamId, payload) => {
    const header = Buffer.alloc(9);
    header.writeUIntBE(payload.length, 0, 3);
    header.writeUInt8(type, 3);
    header.writeUInt8(flags, 4);
    header.writeUInt32BE(streamId, 5);
    return Buffer.concat([header, payload]);
  };
  const [data, headers, rstStream, endHeaders, endStream] = [0, 1, 3, 0x4, 0x1];
  const repeats = 5300;  // each decodes to 2037 bytes: 5 + 2000 + 32 (RFC 7541 section 4.1)
  const block = Buffer.concat([
    Buffer.from([0x88]),  // :status 200, from the static table
    Buffer.from([0x40, 5]), Buffer.from('x-big'),  // a new name, the field added to the dynamic table
    Buffer.from([0x7f, 0xd1, 0x0e]), Buffer.from('a'.repeat(2000)),  // its value's length, 127 + 1873
    Buffer.alloc(repeats - 1, 0xbe),  // dynamic table entry 62, the field above
  ]);
  return {
    'header-list-over-the-limit': Buffer.concat([frame(headers, endHeaders, 1, block),
      frame(data, endStream, 1, Buffer.from('ok'))]),
    'reset-no-error-in-body': Buffer.concat([frame(headers, endHeaders, 1, Buffer.from([0x88])),
      frame(data, 0, 1, Buffer.from('part of the body')), frame(rstStream, 0, 1, Buffer.alloc(4))]),
  };
}

// gzip bodies; the first two bytes choose the target's read cuts and buffer.
function gzipSeeds() {
  const member = gzipSync('fetchbench '.repeat(30));
  const other = gzipSync('second member');
  const seeds = {
    'one-member': member,
    'two-members': Buffer.concat([member, other]),
    'trailing-bytes': Buffer.concat([member, Buffer.from('garbage')]),
    'cut-in-the-middle': member.subarray(0, member.length >> 1),
    'cut-in-the-trailer': member.subarray(0, member.length - 3),
    'empty-member': gzipSync(''),
    'flag-fields': Buffer.concat([Buffer.from([0x1f, 0x8b, 8, 0x1e, 0, 0, 0, 0, 0, 3, 3, 0, 0xab, 0xcd]),
      Buffer.from('name\0comment\0'), member.subarray(10)]),
  };
  writeCorpus('gzip_body', Object.fromEntries(Object.entries(seeds).map(([name, body]) =>
    [name, Buffer.concat([Buffer.from([6, 2]), body])])));
}

// A byte of flags (bit 0: a CGI environment), NO_PROXY, the proxy setting and
// the target on three lines, then the SOCKS 5 proxy's replies: method choice,
// RFC 1929 status, CONNECT reply.
function proxySeeds() {
  const bytes = (...values) => Buffer.from(values);
  const connectReply = (code, address) => Buffer.concat([bytes(5, code, 0), address, bytes(0x01, 0xbb)]);
  const ipv4 = bytes(1, 127, 0, 0, 1);
  const ipv6 = Buffer.concat([bytes(4), Buffer.alloc(15), bytes(1)]);
  const domain = Buffer.concat([bytes(3, 'proxy.test'.length), Buffer.from('proxy.test')]);
  const seeds = {
    'no-auth-ipv4': ['localhost,.internal.test', 'socks5://127.0.0.1:1080', 'https://example.test/',
      Buffer.concat([bytes(5, 0), connectReply(0, ipv4)])],
    'password-domain': ['', 'socks5h://user:pass@proxy.test', 'https://b\u00fccher.test:8443/x',
      Buffer.concat([bytes(5, 2), bytes(1, 0), connectReply(0, domain)])],
    'ipv6-bound': ['*.example.test:443, 10.0.0.0/8', 'socks5://[::1]:1080', 'http://[::1]:8080/',
      Buffer.concat([bytes(5, 0), connectReply(0, ipv6)])],
    'connection-refused': ['example.test', 'socks5://127.0.0.1', 'https://other.test/',
      Buffer.concat([bytes(5, 0), connectReply(5, ipv4)])],
    'no-acceptable-method': ['', 'socks5://127.0.0.1:1080', 'https://example.test/', bytes(5, 0xff)],
    'password-rejected': ['', 'socks5://u:p@127.0.0.1:1080', 'https://example.test/', bytes(5, 2, 1, 1)],
    'http-proxy': ['*', 'http://user:pw@proxy.test:3128', 'http://example.test/', Buffer.alloc(0)],
    'bare-proxy-value': ['127.0.0.1:8080,::1', 'proxy.test:3128', 'http://127.0.0.2:8080/', Buffer.alloc(0)],
    'ipv4-target': ['', 'socks5://127.0.0.1:1080', 'http://127.0.0.2:8080/',
      Buffer.concat([bytes(5, 0), connectReply(0, ipv4)])],
    'https-proxy': ['', 'https://proxy.test', 'https://example.test/', Buffer.alloc(0)],
    'cgi-http-target': ['', 'http://proxy.test:3128', 'http://example.test/', Buffer.alloc(0), { cgi: true }],
    'localhost-target': ['', 'http://proxy.test:3128', 'http://localhost:8080/', Buffer.alloc(0)],
    'password-too-long': ['', `socks5://u:${'p'.repeat(256)}@127.0.0.1:1080`, 'https://example.test/', Buffer.alloc(0)],
    'unsupported-scheme': ['', 'ftp://proxy.test', 'http://example.test/', Buffer.alloc(0)],
    'port-past-65535': ['', 'socks5://127.0.0.1:1080', 'http://example.test:65536/', Buffer.alloc(0)],
    'host-name-too-long': ['', 'socks5://127.0.0.1:1080', `http://${'a'.repeat(256)}.test/`, Buffer.alloc(0)],
  };
  writeCorpus('proxy', Object.fromEntries(Object.entries(seeds).map(([name, [noProxy, proxy, target, replies, flags]]) =>
    [name, Buffer.concat([bytes(flags?.cgi ? 1 : 0), Buffer.from(`${noProxy}\n${proxy}\n${target}\n`), replies])])));
}

function urlSeeds() {
  const urls = [
    'http://example.test/', 'https://user:pass@example.test:8443/a/b?c=d#frag', 'http://[::1]:8080/path',
    'http://[fe80::1%25eth0]/', 'http://127.0.0.1:9/', 'https://b\u00fccher.test/\u00e4?q=\u00f6', 'http://xn--bcher-kva.test/',
    'http://example.test/a/../b/./c', 'http://example.test/%2Fencoded%20path', 'http://example.test/?', 'HTTP://EXAMPLE.TEST/',
    'mailto:user@example.test', '//example.test/relative', '../up/one?x', '127.0.0.1:8080', ':missing', 'http://a b/',
    'http://example.test:/', 'http://example.test:65536/', 'http://user@example.test./trailing-dot', 'http:opaque',
    'http://example.test/moo.html/?name=d a niel&testcase=/400002',
  ];
  writeCorpus('url', Object.fromEntries(urls.map((url, i) => [`url-${String(i).padStart(2, '0')}`, url])));
}

await captureHttp1();
await captureHttp2();
gzipSeeds();
proxySeeds();
urlSeeds();
