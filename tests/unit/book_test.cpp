#include <string>
#include <vector>

#include "book/book.h"
#include "session_fixture.h"

namespace {

class BookTest : public SessionFixture {};

TEST(TrimTest, RemovesEveryKindOfWhiteSpaceAtBothEndsOnly) {
    struct Case {
        const char* name;
        std::string in;
        std::string want;
    };
    const Case kCases[] = {
        {"empty", "", ""},
        {"only blanks", " \t\n\v\f\r", ""},
        {"both ends", " \t DU1 2\r\n", "DU1 2"},
        {"nothing to trim", "DU12", "DU12"},
        {"inner kept", "a \t b", "a \t b"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        std::string text = c.in;
        trim(text);
        EXPECT_EQ(text, c.want);
    }
}

TEST(AccountTest, CodeRuleAndAdvisorFlag) {
    EXPECT_TRUE(account_name_is_valid(""));
    EXPECT_TRUE(account_name_is_valid("DU123abc"));
    EXPECT_FALSE(account_name_is_valid("DU 12"));
    EXPECT_FALSE(account_name_is_valid("DU-12"));
    EXPECT_FALSE(account_name_is_valid("DU\xc3\xa9"));

    struct Case {
        const char* code;
        bool advisor;
    };
    const Case kCases[] = {{"F123", true}, {"DF123", true}, {"DU123", false},
                           {"D1", false},  {"U123", false}, {"", false}, {"D", false}};
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.code);
        EXPECT_EQ(ZBAccount(c.code).isAdvisor, c.advisor);
    }
}

TEST_F(BookTest, GetAccountTrimsFindsAndKeepsReferencesValid) {
    ZBAccount& first = hc.getAccount(" DU1\t", 0);
    EXPECT_EQ(first.name, "DU1");
    for (int i = 0; i < 100; ++i) hc.getAccount("DU" + std::to_string(100 + i), 0);
    EXPECT_EQ(&hc.getAccount("DU1 ", 1), &first);
    EXPECT_EQ(first.name, "DU1");
    EXPECT_EQ(hc.m_accounts.size(), 101u);
    EXPECT_TRUE(logLines().empty());
}

TEST_F(BookTest, GetAccountMissingAccountListsTheBookAndAborts) {
    hc.getAccount("DU1", 0);
    hc.getAccount("DU2", 0);
    EXPECT_DEATH(
        {
            logToStderr();
            hc.getAccount("DU3", 1);
        },
        "Account <<DU3>> was NOT found within 2 accounts.*\n.*  m_accounts\\[0\\]: DU1.*\n.*"
        "  m_accounts\\[1\\]: DU2.*\n.*Account DU3 was NOT found, but it should have been!");
}

TEST_F(BookTest, GetAccountInvalidCodeAborts) {
    EXPECT_DEATH(
        {
            logToStderr();
            hc.getAccount("DU 1", 0);
        },
        "Account name DU 1 NOT valid!");
}

}  // namespace
