// Failed assertions end the process through SIGABRT's handler: the check, the signal and the
// call stack are logged and the status is -10.
#include "diag/assertion.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "diag/log.h"
#include "diag/signals.h"

namespace {

std::vector<std::string> madeDirs;

// A directory for the dying child's log. The child runs the test body again from the top, so
// the directory is handed down in the environment instead of being made a second time. The
// directories go when the test ends, which the children never reach.
std::string childDir(const std::string& key) {
    const std::string variable = "OSTREL_ASSERTION_TEST_DIR_" + key;
    if (const char* known = getenv(variable.c_str())) return known;
    char dir[] = "/tmp/ostrel_assertion_test.XXXXXX";
    if (!mkdtemp(dir)) return "";
    setenv(variable.c_str(), dir, 1);
    madeDirs.push_back(dir);
    return dir;
}

// In the dying child: log from `dir`, keep stdout quiet, install the handlers.
void prepareChild(const std::string& dir) {
    if (chdir(dir.c_str()) != 0) _exit(1);
    int devNull = open("/dev/null", O_WRONLY);
    dup2(devNull, STDOUT_FILENO);
    zb_install_signal_handlers();
}

// The log file's messages, without the time stamps.
std::vector<std::string> logMessages(const std::string& dir) {
    std::ifstream file(dir + "/ostrel.log", std::ios::binary);
    std::vector<std::string> messages;
    std::string line;
    while (std::getline(file, line)) {
        EXPECT_GE(line.size(), 38u) << line;
        EXPECT_EQ('\r', line.back()) << line;
        if (line.size() >= 38) messages.push_back(line.substr(37, line.size() - 38));
    }
    return messages;
}

void expectCrashLines(const std::vector<std::string>& messages, size_t first,
                      const char* signalText) {
    ASSERT_GT(messages.size(), first + 1);
    EXPECT_EQ(std::string("Signal caught: ") + signalText, messages[first]);
    unsigned frames = 0;
    ASSERT_EQ(1, sscanf(messages[first + 1].c_str(), "Obtained %u stack frames.", &frames))
        << messages[first + 1];
    EXPECT_GT(frames, 0u);
    EXPECT_LE(frames, 20u);
    EXPECT_EQ(first + 2 + frames, messages.size()) << "one line per frame";
}

class AssertionTest : public ::testing::Test {
  protected:
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
    void TearDown() override {
        for (const std::string& dir : madeDirs) {
            unlink((dir + "/ostrel.log").c_str());
            rmdir(dir.c_str());
        }
        madeDirs.clear();
    }
};

TEST_F(AssertionTest, WithoutDescription) {
    const std::string dir = childDir("plain");
    const int line = __LINE__ + 4;
    EXPECT_EXIT(
        {
            prepareChild(dir);
            ZB_ASSERT(strlen(dir.c_str()) == 0);
        },
        ::testing::ExitedWithCode(246), "");
    std::vector<std::string> messages = logMessages(dir);
    ASSERT_FALSE(messages.empty());
    EXPECT_EQ(std::string("Assertion failed in ") + __FILE__ + ", line " + std::to_string(line) +
                  ": (no description)",
              messages[0]);
    expectCrashLines(messages, 1, strsignal(SIGABRT));
}

TEST_F(AssertionTest, WithDescription) {
    const std::string dir = childDir("described");
    EXPECT_EXIT(
        {
            prepareChild(dir);
            ZB_ASSERT_MSG(dir.empty(), "order %d has %s", 17, "no account");
        },
        ::testing::ExitedWithCode(246), "");
    std::vector<std::string> messages = logMessages(dir);
    ASSERT_FALSE(messages.empty());
    EXPECT_NE(std::string::npos, messages[0].find(": order 17 has no account")) << messages[0];
    expectCrashLines(messages, 1, strsignal(SIGABRT));
}

TEST_F(AssertionTest, CrashSignalsEndWithStatusMinus10) {
    for (int sig : {SIGSEGV, SIGFPE}) {
        SCOPED_TRACE(strsignal(sig));
        const std::string dir = childDir(std::to_string(sig));
        EXPECT_EXIT(
            {
                prepareChild(dir);
                printlog("before");
                raise(sig);
            },
            ::testing::ExitedWithCode(246), "");
        std::vector<std::string> messages = logMessages(dir);
        ASSERT_FALSE(messages.empty());
        EXPECT_EQ("before", messages[0]);
        expectCrashLines(messages, 1, strsignal(sig));
    }
}

TEST(StrdupTest, CopiesTheWholeText) {
    const char text[] = "openOrder; {\"a\":1}\n";
    char* copy = zb_strdup(text);
    ASSERT_NE(nullptr, copy);
    EXPECT_NE(text, copy);
    EXPECT_STREQ(text, copy);
    free(copy);
    char* empty = zb_strdup("");
    ASSERT_NE(nullptr, empty);
    EXPECT_STREQ("", empty);
    free(empty);
}

}  // namespace
