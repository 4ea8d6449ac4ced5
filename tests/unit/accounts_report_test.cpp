/*
 * Drives the session object through broker callbacks and checks the accounts report it prints as
 * one JSON line. The callbacks fill the account book with positions, values and orders, and the
 * report leaves once the end signals of the download have come in. Expected lines are compared as
 * whole strings, so key order and number formats are part of what is checked. Other cases cover
 * values JSON cannot hold, a request made too early and calls that must abort.
 */
#include <cfloat>
#include <string>
#include <vector>

#include "protocol/messages.h"
#include "session_fixture.h"

namespace {

class AccountsReportTest : public SessionFixture {};

// Closes the accounts array and the message. A change of the protocol version has to be made here
// too.
const std::string kTail = "],\"version\":{\"major\":3,\"minor\":2}}";

TEST_F(AccountsReportTest, EmptyAccount) {
    completeDownload({"DU1"}, 1, true);
    const std::string want =
        "{\"msgType\":\"accounts\",\"accounts\":[{\"name\":\"DU1\",\"cashInHand\":0.000000,"
        "\"currentNAV\":0.000000,\"unrealizedPnL\":0.000000,\"positions\":[],\"orders\":[]}" +
        kTail;
    // Comparing with a one-element vector checks the text and also that the report was not sent
    // twice.
    EXPECT_EQ(messagesOfType("accounts"), std::vector<std::string>{want});
    EXPECT_TRUE(hasLog("sendAccountsStatus: 1 accounts."));
    // The message ends with its line feed and has left standard output as one piece.
    EXPECT_NE(output().find(want + "\n"), std::string::npos);
}

TEST_F(AccountsReportTest, TwoAccountsWithPositionsAndOrders) {
    hc.nextValidId(100);
    hc.managedAccounts("DU1,DU2");
    hc.position("DU1", stock("SPY"), 10, 400.5);
    hc.position("DU1", stock("QQQ"), 5, 300);
    // Replaces the 5 shares booked just before. The closed position stays in the report with
    // quantity 0 instead of disappearing.
    hc.position("DU1", stock("QQQ"), 0, 300);
    // The first account's values are downloaded under the id after the one given to nextValidId,
    // here 101, and the second account's under 102.
    hc.accountUpdateMulti(101, "DU1", "", "NetLiquidation", "10000.25", "USD");
    hc.accountUpdateMulti(101, "DU1", "", "TotalCashBalance", "2000", "USD");
    hc.accountUpdateMulti(101, "DU1", "", "UnrealizedPnL", "-12.5", "USD");

    ZBOrder& first = addOrder("DU2", 7, "SPY", "BUY", 10);
    first.orderOpenedTs = 1700000000;
    first.lastChangeTs = 1700000001;
    first.orderType = "LMT";
    first.lmtPrice = 401.25;
    first.filled = 4;
    first.remaining = 6;
    first.avgFilledPrice = 401.0;
    // DBL_MAX stands for a commission not known yet and must come out as null, not as a huge
    // number.
    first.commission = DBL_MAX;
    // The outer blanks are trimmed, and CR and LF each become a space, which is why two spaces are
    // expected between "held" and "while".
    first.warning = " Order held\r\nwhile \"checking\" ";
    first.warningCode = 399;
    // Fields left alone here show the defaults: type MKT, limit price -1 and an empty warning. The
    // first order, which has no orderRef, gets no such key at all.
    ZBOrder& second = addOrder("DU2", 8, "IWM", "SELL", 3);
    second.status = "Filled";
    second.filled = 3;
    second.remaining = 0;
    second.commission = 1.25;
    second.completed = true;
    second.orderRef = "sell \"iwm\"";

    hc.positionEnd();
    hc.openOrderEnd();
    hc.execDetailsEnd(static_cast<int>(hc.downloadExecutionsReqId));
    hc.accountUpdateMultiEnd(101);
    // Clearing here means the single report expected below must come from one of the last two
    // signals.
    clearOutput();
    hc.accountUpdateMultiEnd(102);
    hc.completedOrdersEnd();

    const std::string want =
        "{\"msgType\":\"accounts\",\"accounts\":["
        "{\"name\":\"DU1\",\"cashInHand\":2000.000000,\"currentNAV\":10000.250000,"
        "\"unrealizedPnL\":-12.500000,\"positions\":["
        "{\"ticker\":\"SPY\",\"quantity\":10,\"avgCost\":400.500000},"
        "{\"ticker\":\"QQQ\",\"quantity\":0,\"avgCost\":300.000000}],\"orders\":[]},"
        "{\"name\":\"DU2\",\"cashInHand\":0.000000,\"currentNAV\":0.000000,"
        "\"unrealizedPnL\":0.000000,\"positions\":[],\"orders\":["
        "{\"orderOpenedTs\":1700000000,\"lastChangeTs\":1700000001,\"quantity\":10,"
        "\"lmtPrice\":401.250000,\"IB_Ticker\":\"SPY\",\"transactionType\":\"BUY\","
        "\"orderType\":\"LMT\",\"orderId\":7,\"filled\":4,\"remaining\":6,"
        "\"avgFilledPrice\":401.000000,\"commission\":null,\"status\":\"Submitted\","
        "\"warning\":\"Order held  while \\\"checking\\\"\",\"warningCode\":399,"
        "\"completed\":false},"
        "{\"orderOpenedTs\":0,\"lastChangeTs\":0,\"quantity\":3,\"lmtPrice\":-1.000000,"
        "\"IB_Ticker\":\"IWM\",\"transactionType\":\"SELL\",\"orderType\":\"MKT\","
        "\"orderId\":8,\"orderRef\":\"sell "
        "\\\"iwm\\\"\",\"filled\":3,\"remaining\":0,\"avgFilledPrice\":0.000000,"
        "\"commission\":1.250000,\"status\":\"Filled\",\"warning\":\"\",\"warningCode\":0,"
        "\"completed\":true}]}" +
        kTail;
    EXPECT_EQ(messagesOfType("accounts"), std::vector<std::string>{want});
    EXPECT_TRUE(hasLog("sendAccountsStatus: 2 accounts."));
    // The warning stays normalised in the book.
    EXPECT_EQ(hc.getAccount("DU2", 1).orders[0].warning, "Order held  while \"checking\"");
}

TEST_F(AccountsReportTest, TextsAndOddNumbersKeepTheLineValid) {
    hc.nextValidId(1);
    hc.managedAccounts("DU1");
    hc.accountUpdateMulti(2, "DU1", "", "NetLiquidation", "nan", "USD");
    // Too large for a double, so the conversion yields infinity, which JSON has no notation for.
    hc.accountUpdateMulti(2, "DU1", "", "TotalCashBalance", "1e999", "USD");
    hc.position("DU1", stock("A\"B"), 1, 1);
    addOrder("DU1", 3, "X\\Y").status = "Pre\tSubmitted";
    hc.positionEnd();
    hc.execDetailsEnd(static_cast<int>(hc.downloadExecutionsReqId));
    hc.accountUpdateMultiEnd(2);
    hc.openOrderEnd();

    const std::vector<std::string> reports = messagesOfType("accounts");
    ASSERT_EQ(reports.size(), 1u);
    JsonPtr doc = parse(reports[0]);
    ASSERT_TRUE(doc);
    // This and the pointers below belong to doc and are valid as long as it lives.
    const cJSON* account = cJSON_GetArrayItem(cJSON_GetObjectItem(doc.get(), "accounts"), 0);
    // Numbers for the parent: what is not finite goes out as 0, and the log names it.
    EXPECT_EQ(0.0, cJSON_GetObjectItem(account, "currentNAV")->valuedouble);
    EXPECT_EQ(0.0, cJSON_GetObjectItem(account, "cashInHand")->valuedouble);
    EXPECT_TRUE(
        hasLog("accounts: currentNAV of account DU1 is not a finite number (nan), sent as 0"));
    EXPECT_TRUE(
        hasLog("accounts: cashInHand of account DU1 is not a finite number (inf), sent as 0"));
    const cJSON* position = cJSON_GetArrayItem(cJSON_GetObjectItem(account, "positions"), 0);
    EXPECT_STREQ(cJSON_GetObjectItem(position, "ticker")->valuestring, "A\"B");
    const cJSON* order = cJSON_GetArrayItem(cJSON_GetObjectItem(account, "orders"), 0);
    EXPECT_STREQ(cJSON_GetObjectItem(order, "IB_Ticker")->valuestring, "X\\Y");
    EXPECT_STREQ(cJSON_GetObjectItem(order, "status")->valuestring, "Pre\tSubmitted");
}

TEST_F(AccountsReportTest, CheckAccountsWaitsForTheDownload) {
    hc.nextValidId(1);
    hc.managedAccounts("DU1,DU2");
    // During the download the request is logged but answered with nothing. The report follows by
    // itself at the end.
    hc.checkAccounts("checkAccounts; ");
    EXPECT_TRUE(hasLog("checkAccounts: 2 account(s)."));
    EXPECT_TRUE(messages().empty());

    hc.positionEnd();
    hc.openOrderEnd();
    hc.execDetailsEnd(static_cast<int>(hc.downloadExecutionsReqId));
    hc.accountUpdateMultiEnd(2);
    hc.accountUpdateMultiEnd(3);
    hc.completedOrdersEnd();
    EXPECT_EQ(messagesOfType("accounts").size(), 1u);
    clearOutput();
    // Once the download is complete the answer is immediate. Text after the "checkAccounts;"
    // prefix makes no difference.
    hc.checkAccounts("checkAccounts; ignored");
    EXPECT_EQ(messagesOfType("accounts").size(), 1u);
    EXPECT_EQ(messages().size(), 1u);
}

TEST_F(AccountsReportTest, BrokenCallersAbort) {
    hc.managedAccounts("DU1");
    // The block runs in a child process and the pattern is matched against its standard error, so
    // the log is redirected inside the block and the parent's stays as it was.
    EXPECT_DEATH(
        {
            logToStderr();
            hc.sendAccountsStatus();
        },
        "Assertion failed");
    EXPECT_DEATH(
        {
            logToStderr();
            hc.checkAccounts("checkAccount;");
        },
        "checkAccounts: Wrong message type! Expected: checkAccounts;");
}

}  // namespace
