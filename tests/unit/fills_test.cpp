// Executions and their commissions: matching an execution against an order's transactions, the
// queue of commissions that come first, and the addTransaction / updateTransaction lines.
#include <cfloat>
#include <cmath>
#include <string>
#include <vector>

#include "session_fixture.h"

namespace {

// The three accounts have fixed roles: orders sit on kAccount or on kAdvisor, while kClient
// appears as the account an execution names, which makes it the beneficiary of a fill. singleFill
// spells out kAccount's value and the allocation tests spell out the other two, so a change here
// has to be made in those strings as well.
const char* const kAccount = "DU111111";
const char* const kAdvisor = "F1234567";
const char* const kClient = "DU222222";

// With the default account the execution names the holder of an order added under kAccount, so its
// transaction gets no beneficiary. Pass a different account to get one.
Execution execution(OrderId orderId, const std::string& execId, double shares, double price,
                    const std::string& account = kAccount) {
    return makeExecution(orderId, execId, shares, price, account);
}

CommissionReport commission(const std::string& execId, double value) {
    CommissionReport report = makeCommission(execId, value);
    report.currency = "USD";
    return report;
}

// Feeds executions and commission reports to hc by hand, so each test decides which of the two
// comes first, and then reads the order's transactions, the queue, the messages and the log.
class FillsTest : public SessionFixture {
  protected:
    void SetUp() override { completeDownload({kAccount, kAdvisor, kClient}, 100); }

    // The request id is 1, not the -1 used for a live fill. An execution that answers a request is
    // not held when its order is missing from the book, and the unknown-order test relies on that.
    void exec(const Execution& e) { hc.execDetails(1, stock("SPY"), e); }
    void commission(const std::string& execId, double value) {
        // The leading :: is needed: inside the class the plain name finds this member, which hides
        // the free helper that builds the report.
        hc.commissionReport(::commission(execId, value));
    }
    // Looks the order up afresh on each call, so tests that clear the account's orders between
    // cases do not keep a stale reference. at() throws if the account has no such order.
    ZBOrder& order(const std::string& account, size_t index = 0) {
        return hc.getAccount(account, 1).orders.at(index);
    }
};

// A single-account transaction line; with `replaces`, the updateTransaction form.
std::string singleFill(const std::string& orderType, const std::string& lmtPrice, int quantity,
                       const std::string& price, const std::string& commission,
                       const std::string& execId, const std::string& replaces = "") {
    // Account, order id 7, SPY and BUY are fixed in the text, so this can be compared only with
    // fills of an order added that way. An empty `replaces` changes two things together: the
    // message type becomes addTransaction and the replacesExecId field is left out.
    return std::string("{\"msgType\":\"") +
           (replaces.empty() ? "addTransaction" : "updateTransaction") +
           "\",\"account\":\"DU111111\",\"orderId\":7,"
           "\"IB_Ticker\":\"SPY\",\"transactionType\":\"BUY\",\"orderType\":\"" +
           orderType + "\",\"lmtPrice\":" + lmtPrice + ",\"quantity\":" + std::to_string(quantity) +
           ",\"price\":" + price + ",\"commission\":" + commission + ",\"execId\":\"" + execId +
           "\"" + (replaces.empty() ? "" : ",\"replacesExecId\":\"" + replaces + "\"") + "}";
}

TEST_F(FillsTest, CommissionAfterItsExecutionReportsTheFill) {
    addOrder(kAccount, 7);
    // The execution alone creates the transaction but writes no message, since the line needs a
    // commission that execDetails does not bring.
    exec(execution(7, "0001f4e8.65a1.01.01", 10, 412.5));
    EXPECT_TRUE(messages().empty()) << "a fill is reported once its commission is known";
    ASSERT_EQ(order(kAccount).transactions.size(), 1u);
    EXPECT_EQ(order(kAccount).transactions[0].beneficiaryAccount, "")
        << "the holding account is no beneficiary";

    commission("0001f4e8.65a1.01.01", 1.5);
    EXPECT_EQ(messages(), std::vector<std::string>{singleFill("MKT", "-1.000000", 10, "412.500000",
                                                              "1.500000", "0001f4e8.65a1.01.01")});
    EXPECT_TRUE(
        hasLog("Sending addTransaction message. account: DU111111, orderId: 7, IB_Ticker: "
               "SPY, transactionType: BUY, orderType: MKT, lmtPrice: -1.000000, "
               "quantity:10, price: 412.500000, commission: 1.500000"));

    // A second report for the same fill replaces the first: the parent books it once.
    clearOutput();
    // The id is unchanged, so the update names the same id as execId and as replacesExecId: the
    // parent takes out the entry with 1.50 and books the one with 1.75, and the 10 shares stay 10.
    commission("0001f4e8.65a1.01.01", 1.75);
    EXPECT_EQ(messages(),
              std::vector<std::string>{singleFill("MKT", "-1.000000", 10, "412.500000", "1.750000",
                                                  "0001f4e8.65a1.01.01", "0001f4e8.65a1.01.01")});
}

TEST_F(FillsTest, CommissionBeforeItsExecutionWaitsInTheQueue) {
    addOrder(kAccount, 7).orderType = "LMT";
    order(kAccount).lmtPrice = 413;
    // No transaction has the id E1 yet, so the report goes into orphanCommissions instead of being
    // lost.
    commission("E1", 0.35);
    EXPECT_TRUE(messages().empty());
    EXPECT_TRUE(
        hasLog("addCommissionToTransaction: execId[E1] NOT FOUND, enqueuing this commission "
               "(0.350000). Queue length: 1"));
    ASSERT_EQ(hc.orphanCommissions.size(), 1u);

    // execDetails itself takes the queued 0.35 and writes the addTransaction line. No further
    // commission report comes to set it off, so without this step the fill would stay unreported.
    exec(execution(7, "E1", 4, 412.9));
    EXPECT_TRUE(hasLog("execDetails: found an orphaned comission (0.350000) for this execId: E1"));
    EXPECT_EQ(messages(), std::vector<std::string>{
                              singleFill("LMT", "413.000000", 4, "412.900000", "0.350000", "E1")});
    EXPECT_TRUE(hc.orphanCommissions.empty());
}

// Both reports queued for one execution are applied in their order, so none waits for good.
TEST_F(FillsTest, OneExecutionTakesEveryReportQueuedForIt) {
    addOrder(kAccount, 7);
    commission("E1", 0.5);
    commission("E1", 0.75);
    // E2 must stay queued when E1 arrives. The two ids differ only in their last two characters,
    // but ids this short have an empty stem and match only when equal.
    commission("E2", 0.25);
    exec(execution(7, "E1", 10, 100));
    // The queue is applied oldest first: 0.5 gives the addTransaction, then 0.75 gives the update
    // that replaces it. In the reverse order the outdated 0.5 would be the value that lasts.
    EXPECT_EQ(order(kAccount).transactions.at(0).commission, 0.75);
    EXPECT_EQ(messages(),
              (std::vector<std::string>{
                  singleFill("MKT", "-1.000000", 10, "100.000000", "0.500000", "E1"),
                  singleFill("MKT", "-1.000000", 10, "100.000000", "0.750000", "E1", "E1")}));
    ASSERT_EQ(hc.orphanCommissions.size(), 1u);
    EXPECT_EQ(hc.orphanCommissions.front().execId, "E2");
}

TEST_F(FillsTest, UnsetCommissionChangesNothing) {
    addOrder(kAccount, 7);
    exec(execution(7, "E1", 10, 100));
    commission("E1", UNSET_DOUBLE);
    // No execution has the id E9, so an ordinary report would be queued here. The empty queue
    // checked below shows that an unset value is turned away before queueing.
    commission("E9", UNSET_DOUBLE);
    EXPECT_TRUE(hasLog("commissionReport: commission is UNSET_DOUBLE for exec E1"));
    // DBL_MAX stands for a commission not known yet. While it is there the fill is not reported,
    // which is why no message is expected either.
    EXPECT_EQ(order(kAccount).transactions.at(0).commission, DBL_MAX);
    EXPECT_TRUE(hc.orphanCommissions.empty());
    EXPECT_TRUE(messages().empty());
}

TEST_F(FillsTest, ExecutionOfAnUnknownOrderIsDropped) {
    exec(execution(55, "E1", 10, 100));
    EXPECT_TRUE(
        hasLog("execDetails: orderId[55] NOT FOUND. reqId: 1, BeneficiaryAccount: "
               "DU111111, order: SPY, shares: 10.000000, price: 100.000000, execId: E1"));
    // An execution does not create an order: the account's book stays as empty as it was.
    EXPECT_TRUE(hc.getAccount(kAccount, 1).orders.empty());
}

// The three passes over an order's transactions, then a new fill when none hits.
TEST_F(FillsTest, ExecutionMatching) {
    struct Exec {
        std::string execId;
        double shares;
        double price;
        std::string account;
    };
    // What one transaction must hold after all executions of the case, in the order the
    // transactions are stored. An empty beneficiary means that the fill belongs to the account
    // holding the order, or that the execution named no account.
    struct Want {
        std::string execId;
        double quantity;
        double price;
        std::string beneficiary;
    };
    struct Case {
        const char* name;
        std::vector<Exec> executions;
        std::vector<Want> transactions;
        // The line logged for the last execution of the case. It tells which pass made the match,
        // which the transactions alone do not always show.
        const char* log;
    };
    // An equal id leaves the stored fill alone, so the repeat with 9 shares at 99 changes nothing.
    // An id of the same length that differs only in its last two characters takes the fill over:
    // 0001.01.02 turns 10 shares at 100 into 8 at 101. In 0001.02.01 the difference lies further
    // left, and 0001.01.011 is one character longer, so both are added as fills of their own.
    const Case cases[] = {
        {"exact repeat",
         {{"0001.01.01", 10, 100, kAccount}, {"0001.01.01", 9, 99, kAccount}},
         {{"0001.01.01", 10, 100, ""}},
         "getOrAddTransactionByExecId: this execution (0001.01.01) was found."},
        {"correction in the last two characters",
         {{"0001.01.01", 10, 100, kAccount}, {"0001.01.02", 8, 101, kAccount}},
         {{"0001.01.02", 8, 101, ""}},
         "getOrAddTransactionByExecId: the new execution (0001.01.02) superseds an old one "
         "(0001.01.01)."},
        {"ids of different length never supersede",
         {{"0001.01.01", 10, 100, kAccount}, {"0001.01.011", 5, 100, kAccount}},
         {{"0001.01.01", 10, 100, ""}, {"0001.01.011", 5, 100, ""}},
         "getOrAddTransactionByExecId: execution (0001.01.011) not found, adding it."},
        {"a difference before the last two characters is a new fill",
         {{"0001.01.01", 10, 100, kAccount}, {"0001.02.01", 5, 100, kAccount}},
         {{"0001.01.01", 10, 100, ""}, {"0001.02.01", 5, 100, ""}},
         "getOrAddTransactionByExecId: execution (0001.02.01) not found, adding it."},
        {"one-character ids only match exactly",
         {{"A", 10, 100, kAccount}, {"B", 5, 100, kAccount}},
         {{"A", 10, 100, ""}, {"B", 5, 100, ""}},
         "getOrAddTransactionByExecId: execution (B) not found, adding it."},
        {"other account is a beneficiary, empty account is none",
         {{"00a1.01.01", 10, 100, kClient}, {"00b2.01.01", 5, 100, ""}},
         {{"00a1.01.01", 10, 100, kClient}, {"00b2.01.01", 5, 100, ""}},
         "getOrAddTransactionByExecId: execution (00b2.01.01) not found, adding it."},
        {"fractions of shares are kept",
         {{"00a1.01.01", 100.0, 100, kAccount}, {"00b2.01.01", 3.9, 100, kAccount}},
         {{"00a1.01.01", 100, 100, ""}, {"00b2.01.01", 3.9, 100, ""}},
         "getOrAddTransactionByExecId: execution (00b2.01.01) not found, adding it."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Cases reuse ids such as 0001.01.01, so a transaction left from the case before would be
        // matched by the next one. Clearing the output likewise keeps an earlier case's log line
        // from satisfying the check at the end.
        hc.getAccount(kAccount, 1).orders.clear();
        addOrder(kAccount, 7);
        clearOutput();
        for (const Exec& e : c.executions)
            exec(execution(7, e.execId, e.shares, e.price, e.account));
        const auto& got = order(kAccount).transactions;
        // This has to stop the test on a mismatch, because the loop below uses the same index for
        // both lists.
        ASSERT_EQ(got.size(), c.transactions.size());
        for (size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i].execId, c.transactions[i].execId);
            // Quantities are compared as doubles without rounding: 3.9 shares must come back as
            // 3.9, where a whole-number field would give 3.
            EXPECT_EQ(got[i].quantity, c.transactions[i].quantity);
            EXPECT_EQ(got[i].price, c.transactions[i].price);
            EXPECT_EQ(got[i].beneficiaryAccount, c.transactions[i].beneficiary);
        }
        EXPECT_TRUE(hasLog(c.log)) << output();
    }
}

TEST_F(FillsTest, CorrectionKeepsTheCommissionAlreadyApplied) {
    addOrder(kAccount, 7);
    exec(execution(7, "0001.01.01", 10, 100));
    commission("0001.01.01", 1.0);
    // The correction brings a new price but no commission, so the 1.0 from the original has to
    // survive the takeover. Otherwise the fill would count as waiting for a commission again.
    exec(execution(7, "0001.01.02", 10, 100.5));
    ASSERT_EQ(order(kAccount).transactions.size(), 1u);
    EXPECT_EQ(order(kAccount).transactions[0].commission, 1.0);
    EXPECT_EQ(order(kAccount).transactions[0].price, 100.5);
}

TEST_F(FillsTest, CorrectionNamingAnotherAccountDoesNotEndTheProcess) {
    ZBOrder& allocated = addOrder(kAdvisor, 7);
    allocated.faProfile = "BUY_SPY";
    exec(execution(7, "0001.01.01", 10, 100, kClient));
    // The ids make this a correction of the first fill, yet the account differs. The mismatch is
    // logged and the newer account wins, so there is still one transaction, now for DU333333.
    exec(execution(7, "0001.01.02", 10, 100, "DU333333"));
    ASSERT_EQ(order(kAdvisor).transactions.size(), 1u);
    EXPECT_EQ(order(kAdvisor).transactions[0].beneficiaryAccount, "DU333333");
    EXPECT_TRUE(hasLogContaining("Existing beneficiary account is different"));
}

TEST_F(FillsTest, RealExecutionTakesThePlaceOfAGeneratedAllocationLine) {
    ZBOrder& allocated = addOrder(kAdvisor, 7, "SPY", "BUY", 30);
    allocated.faProfile = "BUY_SPY";
    // A generated line has no execId, so an execution can find it only by its contents. Here
    // beneficiary and quantity decide: 30 shares for kClient match, 29 do not.
    ZBTransaction generated;
    generated.beneficiaryAccount = kClient;
    generated.quantity = 30;
    generated.price = 99;
    generated.commission = 0.5;
    generated.zobraId = "F1234567/DU222222/SPY/BUY";
    allocated.transactions.push_back(generated);

    exec(execution(7, "00e29.01.01", 29, 100, kClient));  // other quantity: a fill of its own
    exec(execution(7, "00e30.01.01", 30, 100, kClient));
    const auto& got = order(kAdvisor).transactions;
    ASSERT_EQ(got.size(), 2u);
    // The generated line keeps its place at index 0 and is filled in by the second execution,
    // while the fill of 29, which came first, was appended behind it.
    EXPECT_EQ(got[0].execId, "00e30.01.01");
    EXPECT_EQ(got[0].price, 100);
    EXPECT_EQ(got[0].quantity, 30);
    // The execution supplies id, price and quantity (99 becomes 100), but the commission and
    // zobraId of the generated line are kept.
    EXPECT_EQ(got[0].commission, 0.5);
    EXPECT_EQ(got[0].zobraId, "F1234567/DU222222/SPY/BUY");
    EXPECT_EQ(got[1].execId, "00e29.01.01");
    EXPECT_TRUE(
        hasLog("getOrAddTransactionByExecId: the new execution (00e30.01.01) replaces an "
               "autogenerated allocation."));
}

TEST_F(FillsTest, AllocationLineIsAddedOnceThenUpdated) {
    ZBOrder& allocated = addOrder(kAdvisor, 7, "SPY", "BUY", 100);
    allocated.faProfile = "BUY_SPY";
    exec(execution(7, "E1", 60, 100, kClient));
    commission("E1", 0.6);
    commission("E1", 0.7);
    // An allocation line names the beneficiary as its account, not the advisor that holds the
    // order. It carries no execId or replacesExecId: the add and its update share the same zobraId
    // instead.
    const std::string tail =
        "\"account\":\"DU222222\",\"orderId\":7,\"IB_Ticker\":\"SPY\",\"transactionType\":\"BUY\","
        "\"orderType\":\"MKT\",\"lmtPrice\":-1.000000,\"quantity\":60,\"price\":100.000000,";
    EXPECT_EQ(messages(),
              (std::vector<std::string>{
                  "{\"msgType\":\"addTransaction\"," + tail +
                      "\"commission\":0.600000,\"zobraId\":\"F1234567/DU222222/SPY/BUY\"}",
                  "{\"msgType\":\"updateTransaction\"," + tail +
                      "\"commission\":0.700000,\"zobraId\":\"F1234567/DU222222/SPY/BUY\"}"}));
    // The flag is set once an allocation line has gone out. Compare the fill booked on the advisor
    // itself, further down, which leaves it false.
    EXPECT_TRUE(order(kAdvisor).distributed);
    EXPECT_TRUE(hasLog("We have an allocation transaction."));
}

TEST_F(FillsTest, EveryTransactionLineOfATaggedOrderCarriesItsTag) {
    addOrder(kAccount, 7).orderRef = "p-7";
    ZBOrder& allocated = addOrder(kAdvisor, 8, "SPY", "BUY", 100);
    allocated.faProfile = "BUY_SPY";
    allocated.orderRef = "p-8";
    exec(execution(7, "E1", 10, 100));
    commission("E1", 0.5);
    commission("E1", 0.6);
    exec(execution(8, "E2", 60, 100, kClient));
    commission("E2", 0.6);
    commission("E2", 0.7);
    const std::vector<std::string> lines = messages();
    ASSERT_EQ(4u, lines.size());
    for (size_t i = 0; i < lines.size(); ++i) {
        const std::string key = i < 2 ? R"("orderId":7,"orderRef":"p-7","IB_Ticker")"
                                      : R"("orderId":8,"orderRef":"p-8","IB_Ticker")";
        EXPECT_NE(lines[i].find(key), std::string::npos) << lines[i];
        parse(lines[i]);
    }
}

TEST_F(FillsTest, AllocationLinesOfFractionsAreReportedAndOfNoSharesNot) {
    ZBOrder& allocated = addOrder(kAdvisor, 7, "SPY", "BUY", 100);
    allocated.faProfile = "BUY_SPY";
    // Cut to a whole number, 0.4 would be 0 and the line would be withheld like the one for no
    // shares below.
    exec(execution(7, "0001.01", 0.4, 100, kClient));
    commission("0001.01", 0.1);
    auto lines = messagesOfType("addTransaction");
    ASSERT_EQ(lines.size(), 1u) << output();
    EXPECT_NE(lines[0].find("\"quantity\":0.4,\"price\":100.000000,"), std::string::npos)
        << lines[0];
    clearOutput();

    exec(execution(7, "0002.01", 0, 100, kClient));
    commission("0002.01", 0.1);
    EXPECT_TRUE(messagesOfType("addTransaction").empty()) << output();
    EXPECT_TRUE(hasLogContaining("NOT sending allocation line for exec 0002.01"));
    // The fill of no shares is still kept as the second transaction, but it gets no zobraId
    // because no allocation line was made for it.
    EXPECT_TRUE(order(kAdvisor).transactions.at(1).zobraId.empty());
}

// Fills of 0.5 and 9.5 shares: each is reported with its fraction, and together they complete the
// order of 10.
TEST_F(FillsTest, FractionalFillsAreReportedAndCompleteTheOrder) {
    addOrder(kAccount, 7);
    exec(execution(7, "0001.01", 0.5, 100));
    commission("0001.01", 0.25);
    exec(execution(7, "0002.01", 9.5, 101));
    // TWS already says Filled 10/0, but the fill of 9.5 has no commission and so has not been
    // reported. Completing now would leave the parent with 0.5 of 10 shares.
    hc.orderStatus(7, "Filled", 10, 0, 100.95, 0, 0, 0, 0, "", 0);
    ASSERT_FALSE(order(kAccount).completed);
    commission("0002.01", 1.0);
    auto fills = messagesOfType("addTransaction");
    ASSERT_EQ(fills.size(), 2u);
    EXPECT_NE(fills[0].find("\"quantity\":0.5,"), std::string::npos) << fills[0];
    EXPECT_NE(fills[1].find("\"quantity\":9.5,"), std::string::npos) << fills[1];
    auto reports = messagesOfType("orderStatus");
    ASSERT_FALSE(reports.empty());
    // The last report is the one that counts, since the status call may have written one of its
    // own before completion. 0.5 + 9.5 makes exactly 10, with nothing remaining.
    EXPECT_NE(reports.back().find("\"filled\":10,\"remaining\":0,"), std::string::npos)
        << reports.back();
    EXPECT_NE(reports.back().find("\"completed\":true"), std::string::npos) << reports.back();
    EXPECT_TRUE(order(kAccount).completed);
}

TEST_F(FillsTest, FillBookedOnTheAdvisorIsNotReportedButChecksCompletion) {
    ZBOrder& allocated = addOrder(kAdvisor, 7);
    allocated.faProfile = "BUY_SPY";
    // The execution names the advisor, which holds the order, so there is no client to allocate to
    // and no line is written. The commission still runs the completion check, and the 0 in its log
    // line is the outcome: not complete.
    exec(execution(7, "E1", 10, 100, kAdvisor));
    commission("E1", 1.0);
    EXPECT_TRUE(messages().empty());
    EXPECT_TRUE(hasLog("orderIsNowCompleted[7]-- (0)"));
    EXPECT_FALSE(order(kAdvisor).distributed);
}

TEST_F(FillsTest, LastCommissionOfAFilledOrderCompletesIt) {
    addOrder(kAccount, 7);
    exec(execution(7, "0001.01", 4, 100));
    exec(execution(7, "0002.01", 6, 100));
    commission("0001.01", 0.5);
    // At this point 4 shares are reported and 6 wait for their commission, so the Filled status
    // must not complete the order.
    hc.orderStatus(7, "Filled", 10, 0, 100, 0, 0, 0, 0, "", 0);
    ASSERT_FALSE(order(kAccount).completed);
    clearOutput();

    commission("0002.01", 0.5);
    auto lines = messages();
    // The order of the two lines matters: the parent must have booked the last 6 shares before it
    // reads that the order is completed.
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], singleFill("MKT", "-1.000000", 6, "100.000000", "0.500000", "0002.01"));
    EXPECT_EQ(lines[1].rfind("{\"msgType\":\"orderStatus\"", 0), 0u) << lines[1];
    EXPECT_NE(lines[1].find("\"completed\":true}"), std::string::npos) << lines[1];
    EXPECT_TRUE(
        hasLog("Order 7 is complete (in addCommissionToTransaction). isAdvisor: 0, "
               "faProfile: []. ia account: DU111111, beneficiary: "));
}

// Numbers the model cannot report do not end the process: the fill is kept and logged, and the
// order can still complete.
TEST_F(FillsTest, FillsThatCannotBeReported) {
    struct Case {
        const char* name;
        double shares;
        double price;
    };
    // NaN needs a row of its own because every ordered comparison with it is false: a test such as
    // price <= 0 catches 0 and -5 but lets NaN through.
    const Case cases[] = {
        {"no shares", 0, 100},
        {"price 0", 10, 0},
        {"price not a number", 10, NAN},
        {"negative price", 10, -5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        hc.getAccount(kAccount, 1).orders.clear();
        // The order is for 0 shares and its status says 0 filled, 0 remaining, so no missing
        // shares can hold up completion, even though the fill itself is never reported.
        addOrder(kAccount, 7, "SPY", "BUY", 0);
        hc.orderStatus(7, "Filled", 0, 0, 0, 0, 0, 0, 0, "", 0);
        // Resets whatever the status call left in the flag, so the true expected at the end has to
        // come from the steps after it. The output is cleared for the same reason: the single
        // orderStatus counted below must be a new one.
        order(kAccount).completed = false;
        clearOutput();
        exec(execution(7, "E1", c.shares, c.price));
        commission("E1", 0.25);
        EXPECT_TRUE(messagesOfType("addTransaction").empty()) << output();
        EXPECT_TRUE(hasLogContaining("NOT sending addTransaction message for exec E1"));
        EXPECT_EQ(messagesOfType("orderStatus").size(), 1u);
        EXPECT_TRUE(order(kAccount).completed);
    }
}

}  // namespace
