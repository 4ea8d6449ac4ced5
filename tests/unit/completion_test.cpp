// When an order counts as completed: its status is final (Filled, or Cancelled, ApiCancelled or
// Inactive), the fills reported
// for it add up to what it filled, each with its commission, and, for an allocated order reported
// per client account, all of its quantity is attributed.
#include <algorithm>
#include <cfloat>
#include <string>
#include <vector>

#include "session_fixture.h"

namespace {

// Passed to orderIsNowCompleted as the advisor's own account. Shares whose beneficiary is this
// account do not count as attributed: with 60 shares on DU222222 and 40 here, the expected
// distribQuantity is 60 of 100.
const char* const kAdvisor = "F1234567";

struct Fill {
    const char* execId;
    double quantity;
    double commission;
    const char* beneficiary;
};

ZBOrder makeOrder(const std::string& status, double remaining, const std::vector<Fill>& fills,
                  int32_t quantity = 10, double filledAtAdoption = 0) {
    ZBOrder order;
    order.orderId = 7;
    order.status = status;
    order.quantity = quantity;
    order.remaining = remaining;
    order.filled = quantity - remaining;
    order.filledAtAdoption = filledAtAdoption;
    order.commission = UNSET_DOUBLE;
    for (const Fill& f : fills) {
        ZBTransaction t(f.execId);
        t.quantity = f.quantity;
        t.price = 100;
        t.commission = f.commission;
        t.beneficiaryAccount = f.beneficiary;
        order.transactions.push_back(t);
    }
    return order;
}

class CompletionTest : public SessionFixture {};

TEST_F(CompletionTest, Table) {
    const double kNone = UNSET_DOUBLE;
    struct Case {
        const char* name;
        ZBOrder order;
        bool allocated;
        bool completed;
        const char* log;
    };
    const Case cases[] = {
        {"filled before any execution", makeOrder("Filled", 0, {}), false, false,
         "orderIsNowCompleted[7]: fills of 0 shares reported, 10 expected. Order NOT "
         "completed."},
        {"filled, one of two fills in", makeOrder("Filled", 0, {{"E1", 5, 0.5, ""}}), false, false,
         "orderIsNowCompleted[7]: fills of 5 shares reported, 10 expected. Order NOT "
         "completed."},
        {"filled, one commission missing",
         makeOrder("Filled", 0, {{"E1", 4, 0.5, ""}, {"E2", 6, kNone, ""}}), false, false,
         "orderIsNowCompleted[7]: Commission report is missing for execution E2. Order NOT "
         "completed."},
        {"filled, every commission in",
         makeOrder("Filled", 0, {{"E1", 4, 0.5, ""}, {"E2", 6, 0.5, ""}}), false, true,
         "orderIsNowCompleted[7]: Filled, completed: yes, calculatedCommission: 1.000000, "
         "order's commission: null. NrTransactions: 2"},
        {"filled but 5 remaining", makeOrder("Filled", 5, {{"E1", 5, 0.5, ""}}), false, false,
         "orderIsNowCompleted[7]-- (0)"},
        {"partly filled", makeOrder("PartiallyFilled", 0, {{"E1", 5, 0.5, ""}}), false, false,
         "orderIsNowCompleted[7]-- (0)"},
        {"cancelled after a partial fill without commission",
         makeOrder("Cancelled", 5, {{"E1", 5, kNone, ""}}), false, false,
         "orderIsNowCompleted[7]: Commission report is missing for execution E1. Order NOT "
         "completed."},
        {"cancelled after a partial fill with its commission",
         makeOrder("Cancelled", 5, {{"E1", 5, 0.5, ""}}), false, true,
         "orderIsNowCompleted[7]: Cancelled, completed: yes, calculatedCommission: 0.500000, "
         "order's commission: null. NrTransactions: 1"},
        {"cancelled before any fill", makeOrder("Cancelled", 10, {}), false, true,
         "orderIsNowCompleted[7]-- (1)"},
        {"api-cancelled before any fill", makeOrder("ApiCancelled", 10, {}), false, true,
         "orderIsNowCompleted[7]-- (1)"},
        {"inactive after a partial fill without commission",
         makeOrder("Inactive", 5, {{"E1", 5, kNone, ""}}), false, false,
         "orderIsNowCompleted[7]: Commission report is missing for execution E1. Order NOT "
         "completed."},
        {"inactive after a partial fill with its commission",
         makeOrder("Inactive", 5, {{"E1", 5, 0.5, ""}}), false, true,
         "orderIsNowCompleted[7]: Inactive, completed: yes, calculatedCommission: 0.500000, "
         "order's commission: null. NrTransactions: 1"},
        {"api-cancelled, a fill still on its way", makeOrder("ApiCancelled", 5, {}), false, false,
         "orderIsNowCompleted[7]: fills of 0 shares reported, 5 expected. Order NOT completed."},
        {"openOrder says Filled, every fill in, no orderStatus",
         makeOrder("Filled", 10, {{"E1", 4, 0.5, ""}, {"E2", 6, 0.5, ""}}), false, true,
         "orderIsNowCompleted[7]: Filled with every fill reported: filled 0 -> 10, remaining 10 "
         "-> 0."},
        {"adopted with 4 filled before, the other 6 in",
         makeOrder("Filled", 0, {{"E1", 6, 0.5, ""}}, 10, 4), false, true,
         "orderIsNowCompleted[7]-- (1)"},
        {"adopted with 4 filled before, 3 of the other 6 in",
         makeOrder("Filled", 0, {{"E1", 3, 0.5, ""}}, 10, 4), false, false,
         "orderIsNowCompleted[7]: fills of 3 shares reported, 6 expected. Order NOT completed."},
        {"generated allocation line waiting for its execution",
         makeOrder("Filled", 0, {{"", 10, 0.5, "DU222222"}}), true, false,
         "orderIsNowCompleted[7]: At least one execDetails is missing."},
        {"fractional fills make up the order",
         makeOrder("Filled", 0, {{"E1", 0.5, 0.1, ""}, {"E2", 9.5, 0.1, ""}}), false, true,
         "orderIsNowCompleted[7]: E1, shares: 0.5, commission: 0.100000"},
        {"fractional fills short of the order",
         makeOrder("Filled", 0, {{"E1", 0.5, 0.1, ""}, {"E2", 9.4, 0.1, ""}}), false, false,
         "orderIsNowCompleted[7]: fills of 9.9 shares reported, 10 expected. Order NOT "
         "completed."},
        {"a millionth of a share short is short", makeOrder("Filled", 0, {{"E1", 9.999999, 1, ""}}),
         false, false,
         "orderIsNowCompleted[7]: fills of 9.999999 shares reported, 10 expected. Order NOT "
         "completed."},
        // 0.1 added ten times is 0.9999999999999999 in plain doubles.
        {"rounding errors of fractions hold nothing up",
         makeOrder("Filled", 0, std::vector<Fill>(10, Fill{"E", 0.1, 0.01, ""}), 1), false, true,
         "orderIsNowCompleted[7]-- (1)"},
        {"adopted with 0.5 filled before, the other 9.5 in",
         makeOrder("Filled", 0, {{"E1", 9.5, 0.5, ""}}, 10, 0.5), false, true,
         "orderIsNowCompleted[7]-- (1)"},
        {"cancelled after a fractional fill, all of it in",
         makeOrder("Cancelled", 9.5, {{"E1", 0.5, 0.5, ""}}), false, true,
         "orderIsNowCompleted[7]-- (1)"},
        // The 40 on the advisor account are spread over the other client accounts.
        {"allocated, 60 of 100 attributed, 40 booked on the advisor account",
         makeOrder("Filled", 0, {{"E1", 60, 0.5, "DU222222"}, {"E2", 40, 0.5, kAdvisor}}, 100),
         true, true, "orderIsNowCompleted[7]-- (1)"},
        {"allocated, all 100 attributed",
         makeOrder("Filled", 0, {{"E1", 60, 0.5, "DU222222"}, {"E2", 40, 0.5, "DU333333"}}, 100),
         true, true, "orderIsNowCompleted[7]-- (1)"},
        {"allocated, nothing attributed yet", makeOrder("Filled", 0, {{"E1", 100, 0.5, ""}}, 100),
         true, true, "orderIsNowCompleted[7]-- (1)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        clearOutput();
        ZBOrder order = c.order;
        if (c.allocated) {
            order.faProfile = "BUY_SPY";
            order.distributed = true;
            order.allocatedAccounts = {{"DU222222", 60}, {"DU333333", 40}};
        }
        EXPECT_EQ(order.orderIsNowCompleted(kAdvisor), c.completed);
        EXPECT_EQ(order.completed, c.completed);
        EXPECT_TRUE(hasLog(c.log)) << output();
    }
}

// An order entered in TWS for 2.5 shares holds 2 whole shares as its quantity; its fills of 2.5
// complete it, and the broker's count is not cut back to the whole quantity.
TEST_F(CompletionTest, FilledCountWithAFractionBeyondTheWholeQuantity) {
    ZBOrder order = makeOrder("Filled", 0, {{"E1", 1, 0.5, ""}, {"E2", 1.5, 0.5, ""}}, 2);
    order.filled = 2.5;
    EXPECT_TRUE(order.orderIsNowCompleted(kAdvisor));
    EXPECT_EQ(order.filled, 2.5);
    EXPECT_EQ(order.remaining, 0);

    ZBOrder shortOfIt = makeOrder("Filled", 0, {{"E1", 2, 0.5, ""}}, 2);
    shortOfIt.filled = 2.5;
    EXPECT_FALSE(shortOfIt.orderIsNowCompleted(kAdvisor));
}

// Fills booked on the advisor account reach the parent only as the client accounts' lines, which
// need the order's split.
TEST_F(CompletionTest, AllocatedOrderWaitsForItsSplit) {
    ZBOrder order = makeOrder("Filled", 0, {{"E1", 100, 0.5, ""}}, 100);
    order.faProfile = "BUY_SPY";
    EXPECT_FALSE(order.orderIsNowCompleted(kAdvisor));
    EXPECT_TRUE(
        hasLog("orderIsNowCompleted[7]: 100 shares booked on the advisor account wait for "
               "the order's allocation. Order NOT completed."));
    order.allocatedAccounts = {{"DU222222", 100}};
    EXPECT_TRUE(order.orderIsNowCompleted(kAdvisor));
}

// An order that has completed must stay so even if a late status contradicts it. Submitted with 5
// remaining would not complete a fresh order, so a true result here can only come from the stored
// flag.
TEST_F(CompletionTest, CompletionIsPermanent) {
    ZBOrder order = makeOrder("Filled", 0, {{"E1", 10, 0.5, ""}});
    ASSERT_TRUE(order.orderIsNowCompleted(kAdvisor));
    order.status = "Submitted";
    order.remaining = 5;
    clearOutput();
    EXPECT_TRUE(order.orderIsNowCompleted(kAdvisor));
    // Comparing the whole log, not one line of it, shows that the call stops at the flag and does
    // not evaluate the fills again.
    EXPECT_EQ(logLines(), std::vector<std::string>{"orderIsNowCompleted: already completed"});
}

}  // namespace

// A final status that waits for its fills: after 5 s the executions are asked for once; what the
// answer brings is reported like any fill (a fill the parent has, with its commission unchanged,
// is not written again), and when it ends short the order completes with a warning.
class MissingFillsTest : public SessionFixture {
  protected:
    // Leaves order 7 with a final status and a gap: orderStatus says 10 shares are filled, but one
    // execution of 5 has arrived. The two assertions make sure the order is waiting and its clock
    // has started; if either fails, the test body does not run.
    void SetUp() override {
        completeDownload({kAccount});
        addOrder(kAccount, 7);
        // Request id -1 marks an execution the broker sent on its own. Those that answer
        // reqExecutions carry the id of that request.
        execution("0001.01.01", -1);
        commission("0001.01.01");
        hc.orderStatus(7, "Filled", 10, 0, 100, 0, 0, 100, 0, "", 0);
        ASSERT_FALSE(order().completed);
        ASSERT_NE(0, order().fillsMissingSinceMs);
        clearOutput();
        clearRequests();
    }
    // Looks the order up on each call, so the tests see its current state; at(0) throws if the
    // account has no order.
    ZBOrder& order() { return hc.getAccount(kAccount, 1).orders.at(0); }
    // Each execution is for 5 shares, so two different execIds make up the 10 shares of the
    // status, and the same execId twice must still count as 5.
    void execution(const std::string& execId, int reqId) {
        Execution e;
        e.orderId = 7;
        e.execId = execId;
        e.shares = 5;
        e.price = 100;
        e.acctNumber = kAccount;
        hc.execDetails(reqId, stock("SPY"), e);
    }
    void commission(const std::string& execId) {
        CommissionReport report;
        report.execId = execId;
        report.commission = 1.0;
        hc.commissionReport(report);
    }
    // Lets the wait run out and returns the request id of the one reqExecutions it sends.
    int requestExecutions() {
        // requestMissingFills takes the current time as an argument, so the tests move the clock
        // by adding to this start time and never sleep.
        const int64_t since = order().fillsMissingSinceMs;
        // One millisecond before the 5 s are over nothing may be sent yet.
        hc.requestMissingFills(since + 4999);
        EXPECT_TRUE(requestsWithId(kReqExecutions).empty());
        // Order 7 holds its id, so the request takes the next one above it.
        const int64_t id = std::max<int64_t>(hc.nextOrderId, 8);
        // At exactly 5000 ms the request goes out. The expected id is at least 8, since
        // hc.nextOrderId may still be at or below the 7 that addOrder put in the book.
        hc.requestMissingFills(since + 5000);
        // Just short of giving up on the answer: still the one request.
        hc.requestMissingFills(since + 5000 + 9999);
        const std::vector<std::string> want = {"7", "3", std::to_string(id), "0", "", "", "", "",
                                               "",  ""};
        // Comparing with a list of one request checks its fields and also fails if the later call,
        // 9999 ms after the request, sent a second one.
        EXPECT_EQ(requestsWithId(kReqExecutions), std::vector<std::vector<std::string>>{want});
        return static_cast<int>(id);
    }

    static constexpr const char* kAccount = "DU111111";
};

// The answer repeats the known fill and brings nothing new, so 5 of 10 shares are still missing
// when it ends. The repeat must stay silent and must not complete the order.
TEST_F(MissingFillsTest, AnswerEndingShortCompletesWithAWarning) {
    const int reqId = requestExecutions();
    execution("0001.01.01", reqId);  // the fill the parent has, sent again
    commission("0001.01.01");
    EXPECT_TRUE(messages().empty()) << output();
    EXPECT_FALSE(order().completed);

    // The end of the answer settles it: nothing more is to be expected from this request, so the
    // order completes with what it has and says so in its warning.
    hc.execDetailsEnd(reqId);
    EXPECT_TRUE(order().completed);
    EXPECT_EQ("Fills not all reported by the broker", order().warning);
    const auto status = messagesOfType("orderStatus");
    ASSERT_EQ(1u, status.size());
    // Searches for the three fields as one piece of text, so their order and adjacency in the
    // message are part of what is checked.
    EXPECT_NE(std::string::npos,
              status[0].find("\"warning\":\"Fills not all reported by the broker\",\"warningCode\":"
                             "0,\"completed\":true"))
        << status[0];
}

// However the request ends (its end, a refusal addressed to it, or no answer in time), the order
// completes once, with the warning, and nothing that comes later completes it again.
enum class RequestEnd { kEnd, kRefused, kNoAnswer };

// Takes the SetUp and helpers of MissingFillsTest and adds the parameter, so each way of ending
// starts from a fresh order that is 5 shares short.
class MissingFillsEndTest : public MissingFillsTest,
                            public ::testing::WithParamInterface<RequestEnd> {};

TEST_P(MissingFillsEndTest, CompletesWithAWarningOnce) {
    // The same moment at which requestExecutions lets the request go out. It is read before the
    // order completes, while SetUp has just shown that the field is not zero.
    const int64_t requestedAt = order().fillsMissingSinceMs + 5000;
    const int reqId = requestExecutions();
    clearOutput();
    switch (GetParam()) {
        case RequestEnd::kEnd:
            hc.execDetailsEnd(reqId);
            break;
        case RequestEnd::kRefused:
            // The error carries the id of the request, not of order 7, so it has to be traced back
            // to the order whose fills were asked for.
            hc.error(reqId, 322, "Error processing request.");
            break;
        case RequestEnd::kNoAnswer:
            // 10000 ms after the request is the first moment that counts as no answer;
            // requestExecutions has already shown that 9999 ms is not enough.
            hc.requestMissingFills(requestedAt + 10000);
            break;
    }
    EXPECT_TRUE(order().completed);
    EXPECT_EQ("Fills not all reported by the broker", order().warning);
    EXPECT_EQ(1u, messagesOfType("orderStatus").size()) << output();
    // A refusal is still reported as an error of its own in addition to the orderStatus; the other
    // two ends produce no error message.
    EXPECT_EQ(GetParam() == RequestEnd::kRefused ? 1u : 0u, messagesOfType("error").size())
        << output();

    clearOutput();
    clearRequests();
    // Long after the end, neither another pass of the timer nor a late execDetailsEnd may report
    // the order again or ask for its executions again.
    hc.requestMissingFills(requestedAt + 60000);
    hc.execDetailsEnd(reqId);
    EXPECT_TRUE(messagesOfType("orderStatus").empty()) << output();
    EXPECT_TRUE(requestsWithId(kReqExecutions).empty());
}

// Runs the test once per value; a new RequestEnd value has to be added here and in the switch to
// be covered.
INSTANTIATE_TEST_SUITE_P(EveryEnd, MissingFillsEndTest,
                         ::testing::Values(RequestEnd::kEnd, RequestEnd::kRefused,
                                           RequestEnd::kNoAnswer));

TEST_F(MissingFillsTest, AnswerBringingTheMissingFillCompletesTheOrder) {
    // The answer holds both fills, but just the second is new: 5 known and 5 new shares make 10,
    // so one addTransaction is written and the order completes before the answer has ended,
    // without a warning.
    const int reqId = requestExecutions();
    execution("0001.01.01", reqId);
    commission("0001.01.01");
    execution("0002.01.01", reqId);
    commission("0002.01.01");
    EXPECT_EQ(1u, messagesOfType("addTransaction").size()) << output();
    EXPECT_TRUE(order().completed);
    EXPECT_EQ("", order().warning);
    clearOutput();
    // The end of an answer that left nothing missing must be silent; otherwise a normally
    // completed order would be reported twice or given the warning.
    hc.execDetailsEnd(reqId);
    EXPECT_TRUE(messages().empty()) << output();
}

// An order adopted with 3 of 10 shares filled: an execution of those 3 (the broker's list may
// bring it) does not stand in for the 7 filled since. The download still runs: an order adopted
// after it has filled nothing from before this process started.
TEST_F(CompletionTest, AdoptedOrderCountsOnlyFillsAfterTheAdoption) {
    hc.nextValidId(1);
    hc.managedAccounts("DU111111");
    Order order;
    order.action = "BUY";
    order.totalQuantity = 10;
    order.orderType = "MKT";
    order.account = "DU111111";
    order.filledQuantity = 3;
    OrderState state;
    state.status = "Submitted";
    hc.openOrder(7, stock("SPY"), order, state);
    ZBOrder& adopted = hc.getAccount("DU111111", 1).orders.at(0);
    ASSERT_EQ(3, adopted.filledAtAdoption);

    auto fill = [&](const char* execId, double shares, double cumQty, int reqId) {
        Execution e;
        e.orderId = 7;
        e.execId = execId;
        e.shares = shares;
        e.cumQty = cumQty;
        e.price = 100;
        e.acctNumber = "DU111111";
        hc.execDetails(reqId, stock("SPY"), e);
        CommissionReport report;
        report.execId = execId;
        report.commission = 1.0;
        hc.commissionReport(report);
    };
    fill("0001.01.01", 3, 3, 9);  // before the adoption
    fill("0002.01.01", 4, 7, -1);
    hc.orderStatus(7, "Filled", 10, 0, 100, 0, 0, 100, 0, "", 0);
    EXPECT_FALSE(adopted.completed);
    fill("0003.01.01", 3, 10, -1);
    EXPECT_TRUE(adopted.completed);
}
