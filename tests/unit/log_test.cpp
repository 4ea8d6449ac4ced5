// The log line layout, its two length limits and the debug echo.
#include "diag/log.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <sstream>
#include <string>

#include "protocol/output.h"

namespace {

// The log file goes to the working directory, which other test programs share: log from a
// directory of our own.
class OwnDirectory : public ::testing::Environment {
  public:
    void SetUp() override {
        char dir[] = "/tmp/ostrel_log_test.XXXXXX";
        ASSERT_NE(nullptr, mkdtemp(dir));
        ASSERT_EQ(0, chdir(dir));
        dir_ = dir;
    }
    void TearDown() override {
        unlink((dir_ + "/ostrel.log").c_str());
        rmdir(dir_.c_str());
    }

  private:
    std::string dir_;
};
::testing::Environment* const ownDirectory = ::testing::AddGlobalTestEnvironment(new OwnDirectory);

struct timeval fakeNow;
void fakeClock(struct timeval* now) {
    *now = fakeNow;
}

// 2001-09-09 01:46:40 UTC.
constexpr long kOrigin = 1000000000;

class LogTest : public ::testing::Test {
  protected:
    void SetUp() override {
        setenv("TZ", "UTC", 1);
        tzset();
        fakeNow = {kOrigin, 0};
        zb_log_set_clock_for_test(fakeClock);
        zb_out_capture_begin();
    }
    void TearDown() override {
        zb_out_capture_end();
        zb_log_set_clock_for_test(nullptr);
        debugMsgs = 0;
    }
    // Logs one line `message` after the origin line, at origin + sec/usec, and returns it.
    std::string lineAt(long sec, long usec, const char* message) {
        printlog("origin");
        fakeNow = {kOrigin + sec, usec};
        zb_out_capture_end();
        zb_out_capture_begin();
        printlog("%s", message);
        return zb_out_capture_end();
    }
};

TEST_F(LogTest, LineLayout) {
    EXPECT_EQ("[2001-09-09 01:46:41   00:00:01:234] x 5\r\n", lineAt(1, 234999, "x 5"));
}

TEST_F(LogTest, ElapsedField) {
    struct Case {
        const char* name;
        long startUsec;
        long sec;
        long usec;
        const char* want;
    };
    const Case kCases[] = {
        {"microseconds truncated", 0, 0, 999, "00:00:00:000"},
        {"borrows a second", 900000, 1, 100000, "00:00:00:200"},
        {"minutes and seconds", 0, 3 * 3600 + 25 * 60 + 7, 5000, "03:25:07:005"},
        {"past a day hours keep counting", 0, 30 * 3600, 0, "30:00:00:000"},
        {"hundred hours take three digits", 0, 100 * 3600 + 3599, 999999, "100:59:59:999"},
        {"clock went back restarts the origin", 0, -5, 0, "00:00:00:000"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        zb_log_set_clock_for_test(fakeClock);
        fakeNow = {kOrigin, c.startUsec};
        std::string line = lineAt(c.sec, c.usec, "m");
        ASSERT_GT(line.size(), 24u);
        EXPECT_EQ(std::string(c.want) + "] m\r\n", line.substr(23)) << line;
    }
}

TEST_F(LogTest, LineLimitIs4095Characters) {
    // "[" 19 "   " "00:00:00:000" "] " is 37 characters, the line end 2.
    struct Case {
        size_t messageLength;
        std::string want;  // empty: the line itself
    };
    const Case kCases[] = {
        {4055, ""},
        {4056, ""},
        {4057, "ERROR: LOG message was too long (4096 bytes), skipped.\r\n"},
        {6000, "ERROR: LOG message was too long (6039 bytes), skipped.\r\n"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.messageLength);
        std::string message(c.messageLength, 'a');
        std::string line = lineAt(0, 0, message.c_str());
        if (c.want.empty()) {
            EXPECT_EQ(37 + c.messageLength + 2, line.size());
            EXPECT_EQ("] " + message + "\r\n", line.substr(35));
        } else {
            EXPECT_EQ(c.want, line.substr(37));
        }
    }
}

TEST_F(LogTest, FormatLimitIs4095Characters) {
    for (size_t formatLength : {4056u, 4057u}) {
        SCOPED_TRACE(formatLength);
        std::string format(formatLength, 'f');
        printlog("origin");
        zb_out_capture_end();
        zb_out_capture_begin();
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-security"
        printlog(format.c_str());
#pragma GCC diagnostic pop
        std::string line = zb_out_capture_end();
        zb_out_capture_begin();
        if (formatLength == 4056) {
            EXPECT_EQ(4095u, line.size());
        } else {
            EXPECT_EQ("ERROR: LOG message (format) was too long, skipped.\r\n", line.substr(37));
        }
    }
}

// The text after the prefix, as printlog writes it, next to what snprintf writes for the same
// format: the common conversions are formatted by hand, the rest by vsnprintf, and both must
// give printf's bytes.
template <typename... Args>
void expectTextAsPrintf(const char* format, Args... args) {
    SCOPED_TRACE(format);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
#pragma GCC diagnostic ignored "-Wformat-security"
    const int wantLength = snprintf(nullptr, 0, format, args...);
    std::string want(static_cast<size_t>(wantLength) + 1, '\0');
    snprintf(&want[0], want.size(), format, args...);
    want.resize(static_cast<size_t>(wantLength));
    printlog("origin");
    zb_out_capture_end();
    zb_out_capture_begin();
    printlog(format, args...);
#pragma GCC diagnostic pop
    const std::string line = zb_out_capture_end();
    zb_out_capture_begin();
    ASSERT_GT(line.size(), 37u);
    if (37 + want.size() + 2 >= 4096) {
        EXPECT_EQ("ERROR: LOG message was too long (" + std::to_string(37 + want.size() + 2) +
                      " bytes), skipped.\r\n",
                  line.substr(37));
    } else {
        EXPECT_EQ(want + "\r\n", line.substr(37));
    }
}

TEST_F(LogTest, TextIsWhatPrintfWrites) {
    expectTextAsPrintf("plain %s, %d, %u, %ld, %lu, 100%% done", "abc", -7, 4000000000u, LONG_MIN,
                       ULONG_MAX);
    expectTextAsPrintf("%d %d %d|%ld %ld", INT_MIN, 0, INT_MAX, LONG_MAX, 0L);
    expectTextAsPrintf("%s%s[%s]", "", "x", "");
    expectTextAsPrintf("%%%s%%", "y");
    const double kDoubles[] = {0.0,      -0.0,      0.0000005, 0.0000015,     412.5, -1.25,
                               1e15,     DBL_MIN,   DBL_MAX,   -DBL_MAX,      NAN,   -NAN,
                               INFINITY, -INFINITY, 1e300,     123456.7890125};
    for (double value : kDoubles) {
        SCOPED_TRACE(value);
        expectTextAsPrintf("commission: %f for exec %s", value, "0000e0d5.1.01.01");
    }
    // Left to vsnprintf: flags, widths, precisions, other conversions and lengths.
    expectTextAsPrintf("%5s|%-4d|%.2f|%g|%x|%c|%lx|%lld|%zu", "ab", 3, 1.005, 0.5, 255u, 'q', 255UL,
                       LLONG_MIN, static_cast<size_t>(9));
    expectTextAsPrintf("%d then %5s", 1, "w");
    // A text too long for the line, whether the long part is a string or a number.
    const std::string longText(4040, 'a');
    expectTextAsPrintf("%s %f", longText.c_str(), DBL_MAX);
    expectTextAsPrintf("%s%d", std::string(4056, 'b').c_str(), 12345);
    expectTextAsPrintf("%s%d", std::string(4050, 'b').c_str(), 12345);
}

TEST_F(LogTest, DebugEchoFollowsTheLineAndWaitsForTheNextFlush) {
    printlog("origin");
    zb_out_capture_end();
    zb_out_capture_begin();
    debugMsgs = 1;
    printlog("echo %d", 7);
    // The line itself was flushed; the echo is still pending.
    EXPECT_TRUE(zb_out_flush_if_pending());
    std::string out = zb_out_capture_end();
    const std::string line = "[2001-09-09 01:46:40   00:00:00:000] echo 7\r\n";
    EXPECT_EQ(line + "### " + line, out);
}

std::string logFileContent() {
    std::ifstream file("ostrel.log", std::ios::binary);
    std::stringstream content;
    content << file.rdbuf();
    return content.str();
}

TEST_F(LogTest, LinesGoToTheLogFileToo) {
    printlog("to the file %s", "too");
    zb_out_capture_end();
    EXPECT_NE(std::string::npos,
              logFileContent().find("[2001-09-09 01:46:40   00:00:00:000] to the file too\r\n"));
    zb_out_capture_begin();
}

// Lines of a broker turn go to the file through the writer thread: all of them, in order, and
// before anything flushed to standard output after them; the ending thread's flush catches what
// is still queued. More than the queue's bound is logged, so the logging thread also waits.
TEST_F(LogTest, TurnLinesAreInTheFileBeforeTheNextFlushAndBeforeTheExit) {
    for (const bool exitFlush : {false, true}) {
        SCOPED_TRACE(exitFlush ? "exit flush" : "stdout flush");
        const std::string mark = exitFlush ? "exit" : "turn";
        zb_log_defer_stdout_flush(true);
        constexpr int kLines = 30000;
        for (int i = 0; i < kLines; ++i) printlog("%s line %d of the burst", mark.c_str(), i);
        zb_log_defer_stdout_flush(false);
        if (exitFlush) {
            zb_log_file_flush_before_exit();
        } else {
            zb_out_flush();
        }
        const std::string content = logFileContent();
        size_t at = 0;
        for (int i = 0; i < kLines; ++i) {
            const std::string text =
                "] " + mark + " line " + std::to_string(i) + " of the burst\r\n";
            at = content.find(text, at);
            ASSERT_NE(std::string::npos, at) << "line " << i;
        }
    }
}

// While a command runs, its log lines go to the file at once and wait for the flush that carries
// its answer, so that the parent gets both in one write.
TEST_F(LogTest, HeldLinesReachTheFileAtOnceAndStandardOutputWithTheNextFlush) {
    printlog("origin");
    zb_out_capture_end();
    zb_out_capture_begin();
    zb_log_hold_stdout_flush(true);
    printlog("held %d", 1);
    const std::string answer = "{\"msgType\":\"version\"}\n";
    zb_out_write(answer.data(), answer.size());
    zb_log_hold_stdout_flush(false);
    const std::string line = "[2001-09-09 01:46:40   00:00:00:000] held 1\r\n";
    EXPECT_NE(std::string::npos, logFileContent().find(line));
    EXPECT_EQ(line.size() + answer.size(), zb_out_pending_bytes());
    EXPECT_TRUE(zb_out_flush_if_pending());
    EXPECT_EQ(line + answer, zb_out_capture_end());
    zb_out_capture_begin();
}

TEST_F(LogTest, SignalSafeLineHasTheSameLayout) {
    // The crash path reads the real clock; only the fixed parts can be compared.
    zb_log_set_clock_for_test(nullptr);
    printlog("origin");
    zb_out_capture_end();
    testing::internal::CaptureStdout();
    printlog_signal_safe("Signal caught: Aborted", 22);
    std::string line = testing::internal::GetCapturedStdout();
    zb_out_capture_begin();
    ASSERT_EQ(37u + 22 + 2, line.size()) << line;
    EXPECT_EQ('[', line[0]);
    EXPECT_EQ("   ", line.substr(20, 3));
    EXPECT_EQ("] Signal caught: Aborted\r\n", line.substr(35));
    time_t now = time(nullptr);
    struct tm local;
    localtime_r(&now, &local);
    char today[16];
    strftime(today, sizeof today, "%Y-%m-%d", &local);
    EXPECT_EQ(today, line.substr(1, 10));
}

}  // namespace

// Text from outside (a symbol, a broker's message, a command line) that holds a character some
// line splitter takes for a line end must not start a line that passes for a message or a log
// line: each is written escaped.
TEST_F(LogTest, LineEndsInsideTheTextAreEscaped) {
    struct Case {
        const char* text;
        const char* shown;  // what follows the prefix
    };
    const Case kCases[] = {
        {"a\n{\"msgType\":\"connection\",\"status\":1}",
         "a\\n{\"msgType\":\"connection\",\"status\":1}\r\n"},
        {"a\r[fake] b", "a\\r[fake] b\r\n"},
        {"a\r\n{b", "a\\r\\n{b\r\n"},
        {"v\vf\ff", "v\\u000bf\\ff\r\n"},
        {"\x1c{\x1d[\x1e{", "\\u001c{\\u001d[\\u001e{\r\n"},
        {"nel\xc2\x85{", "nel\\u0085{\r\n"},
        {"ls\xe2\x80\xa8{ps\xe2\x80\xa9[", "ls\\u2028{ps\\u2029[\r\n"},
        {"caf\xc3\xa9 \xe2\x80\xa6", "caf\xc3\xa9 \xe2\x80\xa6\r\n"},  // other UTF-8 stays
        {"openOrder; {}\n", "openOrder; {}\n\r\n"},  // a command's own line end stays
        {"plain", "plain\r\n"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.text);
        const std::string line = lineAt(1, 0, c.text);
        const size_t prefix = line.find("] ");
        ASSERT_NE(prefix, std::string::npos);
        EXPECT_EQ(line.substr(prefix + 2), c.shown);
    }
}

// Lines are checked for line ends a word at a time: a line end is caught at every offset, and the
// bytes next to them in value (tab, 0x1f, DEL, other UTF-8 lead bytes) still pass unchanged.
TEST_F(LogTest, LineEndsAreCaughtAtEveryOffset) {
    struct Case {
        std::string raw;
        std::string shown;
    };
    const Case kCases[] = {
        {"\n", "\\n"},
        {"\r", "\\r"},
        {"\v", "\\u000b"},
        {"\f", "\\f"},
        {"\x1c", "\\u001c"},
        {"\x1e", "\\u001e"},
        {"\xc2\x85", "\\u0085"},
        {"\xe2\x80\xa8", "\\u2028"},
        {"\xe2\x80\xa9", "\\u2029"},
        {"\t", "\t"},
        {"\x1f", "\x1f"},
        {"\x7f", "\x7f"},
        {"\xc3\xa9", "\xc3\xa9"},
        {"\xe1\x80\xa8", "\xe1\x80\xa8"},
    };
    for (const Case& c : kCases) {
        for (size_t offset = 0; offset < 20; ++offset) {
            SCOPED_TRACE(testing::Message() << c.shown << " at " << offset);
            const std::string before(offset, 'x');
            const std::string after(20, 'y');
            const std::string line = lineAt(1, 0, (before + c.raw + after).c_str());
            EXPECT_EQ(before + c.shown + after + "\r\n", line.substr(37));
        }
    }
}

// A line made of nothing but line ends grows six-fold and still comes out whole.
TEST_F(LogTest, ALineFullOfLineEndsComesOutWhole) {
    const std::string text(4000, '\v');
    const std::string line = lineAt(1, 0, text.c_str());
    EXPECT_EQ(line.find('\v'), std::string::npos);
    EXPECT_EQ(line.size(), line.find("] ") + 2 + 6 * text.size() + 2);
}
