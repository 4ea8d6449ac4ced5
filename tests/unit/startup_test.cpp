// The start-up line (normal and sell-all forms) and the port setting.
#include "shell/startup.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "protocol/output.h"
#include "session/client.h"
#include "shell/process_state.h"

namespace {

// Runs each line through applyStartupLine and checks its result, the two sell-all globals and the
// log. Among the rows, codes of 8 and 11 characters are accepted, while 6 is too short and 12 too
// long. A refused sell-all line still leaves the mode at kArmed, so a caller has to look at the
// return value and not at the mode alone.
TEST(StartupTest, StartupLines) {
    const std::string code20(20, 'D');
    struct Case {
        const char* name;
        std::string line;
        bool accepted;
        SellAllMode wantSellAll;
        const char* wantAccount;
        const char* wantLog;  // the one log line, or "" for none
    };
    constexpr SellAllMode kOff = SellAllMode::kOff;
    constexpr SellAllMode kArmed = SellAllMode::kArmed;
    const Case kCases[] = {
        {"empty input", "", true, kOff, "", ""},
        {"empty line", "\n", true, kOff, "", ""},
        {"anything else", "hello\n", true, kOff, "", ""},
        {"not quite the word", "sellAlX DU123456\n", true, kOff, "", ""},
        {"word in other case", "SellAll DU123456\n", true, kOff, "", ""},
        {"word alone", "sellAll\n", true, kArmed, "", "No sellAll account"},
        {"word alone without line end", "sellAll", true, kArmed, "", "No sellAll account"},
        {"word and two blanks", "sellAll  \n", true, kArmed, "", "No sellAll account"},
        {"word and many blanks", "sellAll" + std::string(20, ' ') + "\n", true, kArmed, "",
         "No sellAll account"},
        {"ten blanks inside the window", "sellAll" + std::string(10, ' ') + "\n", false, kArmed, "",
         "Getting the account failed!"},
        {"8-character code", "sellAll DU123456\n", true, kArmed, "DU123456", ""},
        {"11-character code", "sellAll DU123456789\n", true, kArmed, "DU123456789", ""},
        {"no blank before the code", "sellAllDU123456\n", true, kArmed, "DU123456", ""},
        {"tab and CRLF", "sellAll\tDU123456\r\n", true, kArmed, "DU123456", ""},
        {"code then trailing blanks past the window",
         "sellAll DU123456" + std::string(20, ' ') + "\n", true, kArmed, "DU123456", ""},
        {"3-character code below the window", "sellAll abc\n", false, kArmed, "",
         "Account name too short!"},
        {"6-character code", "sellAll DU1234\n", false, kArmed, "", "Account name too short!"},
        {"12-character code", "sellAll DU1234567890\n", false, kArmed, "",
         "Account name too long!"},
        {"15-character code", "sellAll DU1234567890123\n", false, kArmed, "",
         "Account name too long!"},
        {"20-character code above the window", "sellAll " + code20 + "\n", false, kArmed, "",
         "Account name too long!"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        sellAll = SellAllMode::kOff;
        // The old text shows whether the account is really rewritten: "sellAll" alone must leave
        // an empty string here, not "leftover".
        snprintf(sellAllAccount, sizeof sellAllAccount, "leftover");
        zb_out_capture_begin();
        bool accepted = applyStartupLine(c.line.c_str());
        std::string out = zb_out_capture_end();
        EXPECT_EQ(c.accepted, accepted);
        EXPECT_EQ(c.wantSellAll, sellAll);
        // The account is compared only for accepted sell-all lines. For ordinary or refused lines
        // the test makes no demand on what the buffer holds.
        if (c.accepted && c.wantSellAll != SellAllMode::kOff) {
            EXPECT_STREQ(c.wantAccount, sellAllAccount);
        }
        if (*c.wantLog) {
            // The log text starts after a stamp of 37 characters. The size check must stop the
            // test first, because substr throws when its start lies beyond the end.
            ASSERT_GT(out.size(), 37u) << out;
            // Comparing all the rest of the output, line end included, also proves that nothing
            // was logged after the expected line.
            EXPECT_EQ(std::string(c.wantLog) + "\r\n", out.substr(37));
        } else {
            EXPECT_EQ("", out);
        }
    }
    // These globals outlive the test, so they are put back for whatever runs next in the same
    // process.
    sellAll = SellAllMode::kOff;
    sellAllAccount[0] = '\0';
}

TEST(StartupTest, PortSetting) {
    struct Case {
        const char* setting;
        // The expected list doubles as the verdict, since an accepted setting yields at least one
        // port. Null and "" both give the four default ports.
        std::vector<int> want;  // empty: refused
        const char* errorMentions;
    };
    const Case kCases[] = {
        {nullptr, {7496, 4001, 7497, 4002}, ""},
        {"", {7496, 4001, 7497, 4002}, ""},
        {"4002", {4002}, ""},
        {"1,65535,007496", {1, 65535, 7496}, ""},
        {"7496,,4001", {}, "empty item"},
        {"7496,", {}, "empty item"},
        {",7496", {}, "empty item"},
        {"74a6", {}, "\"74a6\""},
        {" 7496", {}, "\" 7496\""},
        {"-1", {}, "\"-1\""},
        {"0", {}, "0 is outside 1..65535"},
        {"65536", {}, "65536 is outside"},
        {"99999999999999999999999", {}, "is outside"},
        {"7496\n{\"msgType\":1}", {}, "\"7496\\n{\\\"msgType\\\":1}\" is not"},
        {"7496,,\r\n", {}, "empty item: \"7496,,\\r\\n\""},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.setting ? c.setting : "(unset)");
        // Starts with a port in it, so that a parser that appends instead of replacing would fail:
        // "4002" must give {4002}, not {1, 4002}.
        std::vector<int> ports = {1};
        std::string error;
        bool accepted = parseTwsPorts(c.setting, &ports, &error);
        EXPECT_EQ(!c.want.empty(), accepted);
        if (accepted) {
            // Order counts as well as content: "1,65535,007496" keeps its sequence, and the
            // leading zeros are read as decimal 7496.
            EXPECT_EQ(c.want, ports);
        } else {
            EXPECT_NE(std::string::npos, error.find(c.errorMentions)) << error;
            // Position 0 means that the message opens with the name of the setting, so a user can
            // tell what to correct.
            EXPECT_EQ(0u, error.find("OSTREL_TWS_PORTS")) << error;
            // The message quotes the setting, so line ends in it must come out escaped. A raw one
            // would split the log line, and a rest beginning with "{" would look like a JSON
            // message line.
            EXPECT_EQ(std::string::npos, error.find_first_of("\r\n")) << error;
        }
    }
}

// Accepted are 0 and, going by the rows at the edges, 1 to 1000: 0.5 and 1000.5 are refused. Null
// and "" mean the default of 50.
TEST(StartupTest, MaxMessageRateSetting) {
    struct Case {
        const char* text;
        bool ok;
        double rate;
    };
    const Case kCases[] = {
        {nullptr, true, 50},  {"", true, 50},       {"0", true, 0},        {"20", true, 20},
        {"12.5", true, 12.5}, {"fast", false, 50},  {"-1", false, 50},     {"20x", false, 50},
        {"nan", false, 50},   {"1e999", false, 50}, {"1e-300", false, 50}, {"0.5", false, 50},
        {"1", true, 1},       {"1000", true, 1000}, {"1000.5", false, 50}, {"inf", false, 50},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.text ? c.text : "(null)");
        // No row expects -7, so the check below also proves that the function writes a rate when
        // it refuses the text: it falls back to 50.
        double rate = -7;
        EXPECT_EQ(c.ok, parseMaxMessageRate(c.text, &rate));
        // Exact comparison works because the expected values, 12.5 included, have an exact binary
        // form.
        EXPECT_EQ(c.rate, rate);
    }
}

}  // namespace
