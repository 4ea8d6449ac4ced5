/*
 * Checks how the book of accounts takes in broker reports and what it passes on. The tests call
 * the broker callbacks on the fixture's hc object, then compare three things: the stored accounts
 * and positions, the log lines, and the JSON messages sent out. Log and messages pile up until
 * clearOutput, so a test clears them before a step whose output it wants to see alone. Account
 * values go out as messages only once the initial download has ended, so that test plays the
 * closing callbacks first. The free helpers for trimming, account codes and JSON numbers are
 * tested directly with small tables.
 */
#include "book/book.h"

#include <cmath>
#include <string>
#include <vector>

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
        // trim works in place, so it gets a copy of the constant case.
        std::string text = c.in;
        trim(text);
        EXPECT_EQ(text, c.want);
    }
}

TEST(AccountTest, CodeRuleAndAdvisorFlag) {
    // The empty code passes the rule, while a blank, a hyphen or the two UTF-8 bytes of an
    // accented letter fail it.
    EXPECT_TRUE(account_name_is_valid(""));
    EXPECT_TRUE(account_name_is_valid("DU123abc"));
    EXPECT_FALSE(account_name_is_valid("DU 12"));
    EXPECT_FALSE(account_name_is_valid("DU-12"));
    EXPECT_FALSE(account_name_is_valid("DU\xc3\xa9"));

    struct Case {
        const char* code;
        bool advisor;
    };
    // A leading F or DF marks an advisor. "D1", "D" and "" show that a D alone is not enough and
    // that codes shorter than the prefix are handled.
    const Case kCases[] = {{"F123", true},  {"DF123", true}, {"DU123", false}, {"D1", false},
                           {"U123", false}, {"", false},     {"D", false}};
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.code);
        EXPECT_EQ(ZBAccount(c.code).isAdvisor, c.advisor);
    }
}

TEST_F(BookTest, GetAccountTrimsFindsAndKeepsReferencesValid) {
    ZBAccount& first = hc.getAccount(" DU1\t", 0);
    EXPECT_EQ(first.name, "DU1");
    // A hundred more accounts would make a plain vector move its elements, so the address check
    // below fails if the container stops keeping references valid.
    for (int i = 0; i < 100; ++i) hc.getAccount("DU" + std::to_string(100 + i), 0);
    EXPECT_EQ(&hc.getAccount("DU1 ", 1), &first);
    EXPECT_EQ(first.name, "DU1");
    // 101 is DU1 plus the hundred added in the loop: looking up "DU1 " found the trimmed code and
    // added nothing.
    EXPECT_EQ(hc.m_accounts.size(), 101u);
    EXPECT_TRUE(logLines().empty());
}

TEST_F(BookTest, GetAccountMissingAccountListsTheBookAndAborts) {
    hc.getAccount("DU1", 0);
    hc.getAccount("DU2", 0);
    // The statement runs in a child process and the pattern is matched against its standard error
    // only, hence logToStderr. With 1 as second argument a missing account is fatal; with 0, as
    // above, it is added.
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

TEST(JsonNumberTest, OnlyJsonNumbersPass) {
    for (const char* text :
         {"0", "-0", "12", "-12.5", "0.25", "1e5", "1.7976931348623157E308", "-3.0E-2"}) {
        SCOPED_TRACE(text);
        EXPECT_TRUE(isJsonNumber(text));
    }
    // Several of these, such as "+1", ".5", "nan" and "0x10", are accepted by strtod, so a
    // successful conversion does not prove that a text may go into JSON unquoted.
    for (const char* text : {"", "-", "+1", "01", "1.", ".5", "1e", "1e+", "nan", "inf", "1,5",
                             "12 ", " 12", "0x10", "12abc", "\"1\""}) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(isJsonNumber(text));
    }
}

TEST_F(BookTest, PositionAddUpdateAndZeroRules) {
    hc.getAccount("DU1", 0);
    const Contract spy = stock("SPY", "ARCA");

    // A first report of 0 shares leaves no trace.
    hc.position("DU1", stock("QQQ"), 0, 0);
    // The lookup passes 1, so it cannot itself create the account it inspects.
    EXPECT_TRUE(hc.getAccount("DU1", 1).positions.empty());
    EXPECT_TRUE(messages().empty());
    EXPECT_FALSE(hasLogContaining("QQQ added"));

    // Fractions of shares are kept.
    hc.position("DU1", spy, 2.7, 410.5);
    EXPECT_TRUE(
        hasLog("Position. DU1 - Symbol: SPY, SecType: STK, Currency: USD, Position: 2.7, "
               "Avg Cost: 410.5"));
    EXPECT_TRUE(hasLog("Position   SPY added: 2.7, avgCost: 410.500000, primaryExchange: ARCA"));
    // The quantity is written in its short form, 2.7, and the cost with six decimals. The whole
    // list is compared, so an extra message fails too.
    EXPECT_EQ(messages(), (std::vector<std::string>{
                              "{\"msgType\":\"position\",\"account\":\"DU1\",\"ticker\":\"SPY\","
                              "\"quantity\":2.7,\"avgCost\":410.500000}"}));
    clearOutput();

    // An identical report logs but sends nothing.
    hc.position("DU1", spy, 2.7, 410.5);
    EXPECT_TRUE(
        hasLog("Position   SPY updated: 2.7->2.7, avgCost: 410.500000. old primaryExchange: "
               "[ARCA], new primaryExchange: [ARCA]"));
    EXPECT_TRUE(messages().empty());
    clearOutput();

    // A change in the fraction alone is a change.
    hc.position("DU1", spy, 2.2, 410.5);
    // 2.7 and 2.2 both truncate to 2, so comparing whole shares would miss this change.
    EXPECT_EQ(messagesOfType("position").size(), 1u);
    clearOutput();

    // Another exchange shows in the log only; the stored one stays.
    hc.updatePortfolio(stock("SPY", "NYSE"), -2.7, 1, 1, 400.25, 0, 0, " DU1");
    // The old quantity 2.2 shows that " DU1", with its leading blank, reached the record kept for
    // DU1.
    EXPECT_TRUE(
        hasLog("Position   SPY updated: 2.2->-2.7, avgCost: 400.250000. old primaryExchange: "
               "[ARCA], new primaryExchange: [NYSE]"));
    // The message carries the code as delivered.
    EXPECT_EQ(messages(), (std::vector<std::string>{
                              "{\"msgType\":\"position\",\"account\":\" DU1\",\"ticker\":\"SPY\","
                              "\"quantity\":-2.7,\"avgCost\":400.250000}"}));
    clearOutput();

    // An option with the same symbol shares the record; 0 keeps it with quantity 0.
    Contract option = spy;
    option.secType = "OPT";
    hc.position("DU1", option, 0, 400.25);
    // The cost is still 400.25, so the move from -2.7 to 0 alone causes this message. Unlike a
    // first report of 0, it leaves the record in place.
    EXPECT_EQ(messages(), (std::vector<std::string>{
                              "{\"msgType\":\"position\",\"account\":\"DU1\",\"ticker\":\"SPY\","
                              "\"quantity\":0,\"avgCost\":400.250000}"}));
    const ZBAccount& account = hc.getAccount("DU1", 1);
    ASSERT_EQ(account.positions.size(), 1u);
    EXPECT_EQ(account.positions[0].quantity, 0);
    EXPECT_EQ(account.positions[0].primaryExchange, "ARCA");
}

TEST_F(BookTest, PositionOddValuesStayValid) {
    hc.getAccount("DU1", 0);
    // A NaN cost always counts as a change; a quantity beyond 32 bits is clamped, not wrapped.
    hc.position("DU1", stock("SPY"), 5, std::nan(""));
    hc.position("DU1", stock("SPY"), 5, std::nan(""));
    // NaN compares unequal even to itself, so the second, identical report is sent as well.
    EXPECT_EQ(messagesOfType("position").size(), 2u);
    hc.position("DU1", stock("BIG"), 1e12, 1);
    hc.position("DU1", stock("NAN"), std::nan(""), 1);
    const ZBAccount& account = hc.getAccount("DU1", 1);
    // Only SPY and BIG are stored: a first report with a NaN quantity adds no position.
    ASSERT_EQ(account.positions.size(), 2u);
    EXPECT_EQ(account.positions[1].ticker, "BIG");
    EXPECT_EQ(account.positions[1].quantity, 2147483647);

    // A symbol with a quote stays one JSON string.
    hc.position("DU1", stock("A\"B\n"), 1, 1);
    // Parsing the message back proves that the quote and the line break were escaped.
    JsonPtr doc = parse(messagesOfType("position").back());
    ASSERT_TRUE(doc);
    EXPECT_STREQ(cJSON_GetObjectItem(doc.get(), "ticker")->valuestring, "A\"B\n");
}

TEST_F(BookTest, AccountValuesHeldBackDuringTheDownload) {
    hc.nextValidId(1);
    hc.managedAccounts("DU1");
    hc.accountUpdateMulti(2, "DU1", "", "NetLiquidation", "1000.5", "USD");
    hc.accountUpdateMulti(2, "DU1", "", "TotalCashBalance", "250", "USD");
    hc.accountUpdateMulti(2, "DU1", "", "UnrealizedPnL", "-3.25", "USD");
    EXPECT_TRUE(
        hasLog("accountUpdateMulti: id: 2, Account: DU1, Key, NetLiquidation, Value: "
               "1000.5, Currency: USD"));
    // The amounts are stored at once, as the checks below show; only the messages are held back.
    EXPECT_TRUE(messages().empty());
    const ZBAccount& account = hc.getAccount("DU1", 1);
    EXPECT_EQ(account.currentNAV, 1000.5);
    EXPECT_EQ(account.cashInHand, 250.0);
    EXPECT_EQ(account.unrealizedPnL, -3.25);

    // These five callbacks end the download. The executions' request id is read from hc, and 2 is
    // the id the account values above came with.
    hc.positionEnd();
    hc.openOrderEnd();
    hc.execDetailsEnd(static_cast<int>(hc.downloadExecutionsReqId));
    hc.accountUpdateMultiEnd(2);
    hc.completedOrdersEnd();
    clearOutput();

    struct Case {
        const char* key;
        const char* value;
        const char* currency;
        const char* message;  // nullptr: nothing sent
    };
    // Valid amounts are forwarded as the text received, so "12.000" keeps its zeros, and text that
    // is no number becomes null. The currency must match "USD" exactly, case included.
    const Case kCases[] = {
        {"NetLiquidation", "1001.25", "USD",
         "{\"msgType\":\"accountValue\",\"account\":\"DU1\",\"NetLiquidation\":1001.25}"},
        {"TotalCashBalance", "-7", "USD",
         "{\"msgType\":\"accountValue\",\"account\":\"DU1\",\"TotalCashBalance\":-7}"},
        {"UnrealizedPnL", "12.000", "USD",
         "{\"msgType\":\"accountValue\",\"account\":\"DU1\",\"UnrealizedPnL\":12.000}"},
        {"NetLiquidation", "abc", "USD",
         "{\"msgType\":\"accountValue\",\"account\":\"DU1\",\"NetLiquidation\":null}"},
        {"NetLiquidation", "1e5x", "USD",
         "{\"msgType\":\"accountValue\",\"account\":\"DU1\",\"NetLiquidation\":null}"},
        {"NetLiquidation", "99", "EUR", nullptr},
        {"NetLiquidation", "99", "usd", nullptr},
        {"BuyingPower", "99", "USD", nullptr},
    };
    // The cases share one account and run in order: NetLiquidation goes from 1001.25 to NaN, and a
    // 99 stored from the EUR or usd case would show in the checks after the loop.
    for (const Case& c : kCases) {
        SCOPED_TRACE(std::string(c.key) + " " + c.value + " " + c.currency);
        clearOutput();
        hc.accountUpdateMulti(2, "DU1", "", c.key, c.value, c.currency);
        if (c.message) {
            EXPECT_EQ(messages(), std::vector<std::string>{c.message});
        } else {
            EXPECT_TRUE(messages().empty());
        }
    }
    // The text that is no number is no amount, although it begins with one; the other
    // currencies changed nothing.
    EXPECT_TRUE(std::isnan(account.currentNAV));
    EXPECT_EQ(account.cashInHand, -7.0);
    EXPECT_EQ(account.unrealizedPnL, 12.0);

    clearOutput();
    // This callback only logs. Had it stored the 5, the accounts message below would show it
    // instead of 0.000000.
    hc.updateAccountValue("NetLiquidation", "5", "USD", "DU1");
    EXPECT_TRUE(
        hasLog("XXX UpdateAccountValue [DU1]. Key: NetLiquidation, Value: 5, Currency: USD"));
    EXPECT_TRUE(messages().empty());

    // The accounts message reads it the same way: 0, with the log line of a non-finite amount.
    clearOutput();
    hc.checkAccounts("checkAccounts;");
    ASSERT_EQ(messagesOfType("accounts").size(), 1u);
    EXPECT_NE(messages().at(0).find("\"currentNAV\":0.000000,"), std::string::npos) << output();
    EXPECT_TRUE(hasLogContaining("accounts: currentNAV of account DU1 is not a finite number"));
}

}  // namespace

TEST_F(BookTest, ReportsForAccountsTheBrokerNeverAnnouncedAreDropped) {
    hc.managedAccounts("DU1,DU 2,DU3");  // the code with a blank is left out
    ASSERT_EQ(hc.m_accounts.size(), 2u);
    EXPECT_TRUE(hasLogContaining("account code <<DU 2>> is not made of letters and digits"));
    clearOutput();

    // getAccount with 1 would abort on an unknown account; these callbacks must log and drop the
    // report instead, so that a stray one does not end the process.
    hc.position("DU9", stock("SPY"), 10, 1.5);
    hc.updatePortfolio(stock("SPY"), 10, 1, 10, 1.5, 0, 0, "DU9");
    hc.accountUpdateMulti(2, "DU9", "", "NetLiquidation", "5", "USD");
    // DU-1 breaks the code rule itself, on which getAccount aborts even with 0, so it is turned
    // away with a log line of its own.
    hc.position("DU-1", stock("SPY"), 10, 1.5);

    EXPECT_TRUE(messages().empty());
    EXPECT_TRUE(hasLog("Account <<DU9>> was NOT found within 2 accounts."));
    EXPECT_TRUE(hasLogContaining("ignoring a report for account <<DU-1>>"));
    // The dropped reports must not have landed on DU1 or DU3 either.
    for (const ZBAccount& account : hc.m_accounts) {
        EXPECT_TRUE(account.positions.empty());
        EXPECT_EQ(account.currentNAV, 0.0);
    }
}
