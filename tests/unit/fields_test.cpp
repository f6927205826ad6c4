// Response fields held as lines in one buffer: names and values as received
// over HTTP/1.1 (line ends and blanks around values are not part of them) and
// as added over HTTP/2, look-up in any letter case, and removal.
#include "http/fields.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace http {
namespace {

using Pairs = std::vector<std::pair<std::string, std::string>>;

Pairs pairs(const Fields& fields) {
    Pairs result;
    for (const Field field : fields) {
        result.emplace_back(field.name, field.value);
    }
    return result;
}

// Fields from checked lines, each ending in LF, as the head parser hands them over.
Fields from_lines(std::string_view lines) {
    return Fields::from_lines(lines, static_cast<std::size_t>(std::count(lines.begin(), lines.end(), '\n')));
}

TEST(Fields, LinesGiveNamesAndValuesWithoutLineEndsOrBlanks) {
    const Fields fields = from_lines("A: b\r\nSpaced:  d e \t\r\nEmpty:\nRaw: a\rb\r\r\nx-lower:v\n");
    EXPECT_EQ(pairs(fields),
              (Pairs{{"A", "b"}, {"Spaced", "d e"}, {"Empty", ""}, {"Raw", "a\rb\r"}, {"x-lower", "v"}}));
    EXPECT_EQ(fields.size(), 5u);
    EXPECT_EQ(from_lines("").size(), 0U);
}

TEST(Fields, FindsTheFirstOfANameInAnyCaseAndNoNameThatOnlyStartsAlike) {
    Fields fields = from_lines("Content-Length-X: 1\r\nContent: 2\r\ncontent-LENGTH: 3\r\nContent-Length: 4\r\n");
    EXPECT_EQ(fields.find("Content-Length"), "3");
    EXPECT_EQ(fields.find("content"), "2");
    EXPECT_EQ(fields.find("Content-Len"), std::nullopt);
    EXPECT_EQ(fields.find("Location"), std::nullopt);

    fields.remove("Content-Length");
    EXPECT_EQ(pairs(fields), (Pairs{{"Content-Length-X", "1"}, {"Content", "2"}}));
    fields.remove("absent");
    EXPECT_EQ(fields.size(), 2u);
}

TEST(Fields, AddedFieldsReadBackAsGiven) {
    Fields fields;
    fields.add("content-encoding", "gzip");
    fields.add("x-empty", "");
    fields.add("location", "/a:b");
    EXPECT_EQ(pairs(fields), (Pairs{{"content-encoding", "gzip"}, {"x-empty", ""}, {"location", "/a:b"}}));
    EXPECT_EQ(fields.find("Location"), "/a:b");
    fields.remove("content-encoding");
    EXPECT_EQ(pairs(fields), (Pairs{{"x-empty", ""}, {"location", "/a:b"}}));
}

// Copies hold their own lines, whatever the target held before; moved-from
// fields are empty and take new fields again.
TEST(Fields, CopiesAndMovesCarryEveryFieldInOrder) {
    const Fields source = from_lines("A: 1\r\nB: 2\n");
    const Pairs expected{{"A", "1"}, {"B", "2"}};
    for (const std::string_view before : {"", "X: 9\n", "Longer-Than-The-Source: 123456789\n"}) {
        SCOPED_TRACE(before);
        Fields assigned = from_lines(before);
        assigned = source;
        EXPECT_EQ(pairs(assigned), expected);
        EXPECT_EQ(assigned.size(), 2u);
    }
    Fields copied(source);
    EXPECT_EQ(pairs(source), expected);

    Fields moved(std::move(copied));
    EXPECT_EQ(pairs(moved), expected);
    Fields move_assigned = from_lines("X: 9\n");
    move_assigned = std::move(moved);
    EXPECT_EQ(pairs(move_assigned), expected);
    EXPECT_EQ(move_assigned.size(), 2u);
    EXPECT_EQ(moved.size(), 0u);  // NOLINT(bugprone-use-after-move): emptied by the move
    moved.add("c", "3");
    EXPECT_EQ(pairs(moved), (Pairs{{"c", "3"}}));
    EXPECT_EQ(pairs(Fields(Fields())), Pairs{});
}

// A head's fields take the storage that the last dropped fields left: what
// those held never shows through, whichever of the two is longer.
TEST(Fields, FieldsMadeAfterDroppedOnesHoldOnlyTheirOwnLines) {
    const std::string long_lines = "Long: " + std::string(500, 'x') + "\r\nAlso: y\r\n";
    for (const bool long_first : {true, false}) {
        SCOPED_TRACE(long_first ? "long, then short" : "short, then long");
        { const Fields dropped = from_lines(long_first ? long_lines : "A: b\n"); }
        const Fields fields = from_lines(long_first ? "A: b\n" : long_lines);
        if (long_first) {
            EXPECT_EQ(pairs(fields), (Pairs{{"A", "b"}}));
        } else {
            EXPECT_EQ(pairs(fields), (Pairs{{"Long", std::string(500, 'x')}, {"Also", "y"}}));
        }
    }
    // Added fields (HTTP/2's) take that storage too.
    { const Fields dropped = from_lines(long_lines); }
    Fields added;
    added.add("x-one", "1");
    EXPECT_EQ(pairs(added), (Pairs{{"x-one", "1"}}));
    EXPECT_EQ(added.size(), 1u);
}

// A head's lines set in place replace what the fields held, more or fewer
// lines than before, in the room they had or in more.
TEST(Fields, AssignedLinesReplaceTheOldOnes) {
    const std::string long_lines = "Long: " + std::string(500, 'x') + "\r\n";
    for (const std::string_view before : {"", "X: 9\nY: 8\n", "A-Longer-One: 123456789\n"}) {
        for (const std::string_view lines : {std::string_view("A: 1\r\nB: 2\n"), std::string_view(long_lines)}) {
            SCOPED_TRACE(std::string(before) + "then " + std::string(lines));
            Fields fields = from_lines(before);
            fields.assign_lines(lines, static_cast<std::size_t>(std::count(lines.begin(), lines.end(), '\n')));
            EXPECT_EQ(pairs(fields), pairs(from_lines(lines)));
            EXPECT_EQ(fields.size(), from_lines(lines).size());
        }
    }
}

}  // namespace
}  // namespace http
