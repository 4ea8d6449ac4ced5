// The parent's lines: at most 10239 characters with the line end, a longer one refused whole.
#include "shell/line_reader.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

// For a refused line the text is empty and length still tells how long the whole line was.
struct Read {
    LineRead kind;
    std::string line;
    size_t length;
};

std::vector<Read> readAll(const std::string& input) {
    // The cast is fine because mode "r" never writes to the buffer. The stream reads the string's
    // own memory, so it is closed before the caller's string can go away.
    FILE* in = fmemopen(const_cast<char*>(input.data()), input.size(), "r");
    std::vector<Read> reads;
    for (;;) {
        Read r{LineRead::kEnd, "", 0};
        r.kind = readCommandLine(in, &r.line, &r.length);
        // The end is not recorded, so a result holds only lines and refusals.
        if (r.kind == LineRead::kEnd) break;
        reads.push_back(r);
    }
    fclose(in);
    return reads;
}

TEST(LineReaderTest, LongLinesAreRefusedWholeAndNothingOfThemRuns) {
    // One character short of the limit's overflow: x alone has 10239 characters, and its line end
    // makes 10240, one too many.
    const std::string x(10239, 'x');
    struct Case {
        const char* name;
        std::string input;
        std::vector<LineRead> kinds;
        std::vector<std::string> lines;  // of the kLine reads
    };
    // The text after the limit matters most: "quit" or an order there must be swallowed with its
    // line and not come back as a command. The next line has to be read normally again.
    const Case kCases[] = {
        {"longest line",
         std::string(10238, 'y') + "\n",
         {LineRead::kLine},
         {std::string(10238, 'y') + "\n"}},
        {"one character more",
         x + "\nshowVersion;\n",
         {LineRead::kTooLong, LineRead::kLine},
         {"showVersion;\n"}},
        {"quit after the limit",
         x + "quit\nshowVersion;\n",
         {LineRead::kTooLong, LineRead::kLine},
         {"showVersion;\n"}},
        {"an order after the limit", x + "openOrder; {}\n", {LineRead::kTooLong}, {}},
        {"long last line without its end", x + "quit", {LineRead::kTooLong}, {}},
        {"last line without its end", "quit", {LineRead::kLine}, {"quit"}},
        {"empty lines", "\n\n", {LineRead::kLine, LineRead::kLine}, {"\n", "\n"}},
        {"a megabyte",
         std::string(1 << 20, 'z') + "\n\r\n",
         {LineRead::kTooLong, LineRead::kLine},
         {"\r\n"}},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        std::vector<LineRead> kinds;
        std::vector<std::string> lines;
        for (const Read& r : readAll(c.input)) {
            kinds.push_back(r.kind);
            if (r.kind == LineRead::kLine) lines.push_back(r.line);
            if (r.kind == LineRead::kTooLong) {
                // With no text handed back, a caller that overlooks the kind has nothing to run.
                EXPECT_TRUE(r.line.empty());
            }
        }
        EXPECT_EQ(c.kinds, kinds);
        EXPECT_EQ(c.lines, lines);
    }
    const std::vector<Read> refused = readAll(x + "\n");
    ASSERT_EQ(1u, refused.size());
    // The length counts the line end as well: 10239 + 1.
    EXPECT_EQ(10240u, refused[0].length);
}

}  // namespace
