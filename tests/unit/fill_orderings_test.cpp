// Every order in which TWS can deliver the callbacks of one 10-share order filled in two
// executions of 5: executions in their order, each commission before or after its execution,
// openOrder and orderStatus anywhere (or no orderStatus at all), and corrections. Whatever the
// order, the parent's ledger (addTransaction adds, updateTransaction replaces) holds exactly 10
// shares, completed turns true only once that ledger is whole, no commission stays queued, and
// the order completes once.
#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "session_fixture.h"

namespace {

const char kAccount[] = "DU111111";
const OrderId kOrderId = 7;
const char kExec1[] = "0000e0d5.5a3f0c21.01.01";
const char kExec1Corrected[] = "0000e0d5.5a3f0c21.01.02";
const char kExec2[] = "0000e0d5.5a3f0c21.02.01";

enum Event {
    kE1,         // execution 1: 5 shares
    kC1,         // its commission
    kE2,         // execution 2: 5 shares
    kC2,         // its commission
    kOpenOrder,  // openOrder with status Filled
    kStatus,     // orderStatus Filled 10/0
    kE1Fix,      // correction of execution 1 (".02"), 5 shares at another price
    kC1Fix,      // the correction's commission
};

const char* name(Event e) {
    static const char* const kNames[] = {"E1", "C1", "E2", "C2", "OO", "OS", "E1'", "C1'"};
    return kNames[e];
}

std::string describe(const std::vector<Event>& row) {
    std::string text;
    for (Event e : row) text += std::string(text.empty() ? "" : " ") + name(e);
    return text;
}

// Every ordering of the events in which execution 1 comes before execution 2.
std::vector<std::vector<Event>> orderings(std::vector<Event> events) {
    std::vector<std::vector<Event>> rows;
    std::sort(events.begin(), events.end());
    do {
        auto e1 = std::find(events.begin(), events.end(), kE1);
        auto e2 = std::find(events.begin(), events.end(), kE2);
        if (e1 < e2) rows.push_back(events);
    } while (std::next_permutation(events.begin(), events.end()));
    return rows;
}

class FillOrderingsTest : public SessionFixture {
  protected:
    void deliver(Event e) {
        switch (e) {
            case kE1:
                execution(kExec1, 412.5);
                break;
            case kE2:
                execution(kExec2, 412.75);
                break;
            case kE1Fix:
                execution(kExec1Corrected, 412.4);
                break;
            case kC1:
                commission(kExec1, 1.0);
                break;
            case kC2:
                commission(kExec2, 1.0);
                break;
            case kC1Fix:
                commission(kExec1Corrected, 1.1);
                break;
            case kOpenOrder: {
                Order order;
                order.action = "BUY";
                order.totalQuantity = 10;
                order.orderType = "MKT";
                order.account = kAccount;
                OrderState state;
                state.status = "Filled";
                state.commission = 2.0;
                hc.openOrder(kOrderId, stock("SPY"), order, state);
                break;
            }
            case kStatus:
                hc.orderStatus(kOrderId, "Filled", 10, 0, 412.625, 0, 0, 412.75, 0, "", 0);
                break;
        }
    }
    void execution(const char* execId, double price) {
        Execution e;
        e.orderId = kOrderId;
        e.execId = execId;
        e.shares = 5;
        e.price = price;
        e.acctNumber = kAccount;
        hc.execDetails(-1, stock("SPY"), e);
    }
    void commission(const char* execId, double value) {
        CommissionReport report;
        report.execId = execId;
        report.commission = value;
        hc.commissionReport(report);
    }

    // Plays one row on a fresh order and checks what the parent saw.
    void play(const std::vector<Event>& row) {
        SCOPED_TRACE(describe(row));
        hc.getAccount(kAccount, 1).orders.clear();
        hc.orphanCommissions.clear();
        addOrder(kAccount, kOrderId);
        clearOutput();
        for (Event e : row) deliver(e);

        std::map<std::string, int> ledger;  // execId -> shares, as the parent books them
        bool completedSeen = false;
        for (const std::string& line : messages()) {
            JsonPtr msg = parse(line);
            ASSERT_TRUE(msg);
            const std::string type = cJSON_GetObjectItem(msg.get(), "msgType")->valuestring;
            if (type == "addTransaction" || type == "updateTransaction") {
                // A correction may follow completion; a new fill may not.
                EXPECT_FALSE(completedSeen && type == "addTransaction")
                    << "a fill reported after completion: " << line;
                const std::string execId = cJSON_GetObjectItem(msg.get(), "execId")->valuestring;
                EXPECT_TRUE(cJSON_IsNumber(cJSON_GetObjectItem(msg.get(), "commission")));
                if (type == "addTransaction") {
                    EXPECT_EQ(0u, ledger.count(execId)) << "added twice: " << line;
                } else {
                    const cJSON* replaces = cJSON_GetObjectItem(msg.get(), "replacesExecId");
                    ASSERT_TRUE(cJSON_IsString(replaces)) << line;
                    EXPECT_EQ(1u, ledger.erase(replaces->valuestring)) << line;
                }
                ledger[execId] = cJSON_GetObjectItem(msg.get(), "quantity")->valueint;
            } else if (type == "orderStatus") {
                bool completed = cJSON_IsTrue(cJSON_GetObjectItem(msg.get(), "completed"));
                EXPECT_FALSE(completedSeen && !completed) << "completion taken back: " << line;
                if (completed && !completedSeen) {
                    int booked = 0;
                    for (const auto& entry : ledger) booked += entry.second;
                    EXPECT_EQ(10, booked) << "completed before its fills: " << output();
                    EXPECT_EQ(10, cJSON_GetObjectItem(msg.get(), "filled")->valueint);
                    EXPECT_EQ(0, cJSON_GetObjectItem(msg.get(), "remaining")->valueint);
                }
                completedSeen = completedSeen || completed;
            }
        }
        int booked = 0;
        for (const auto& entry : ledger) booked += entry.second;
        EXPECT_EQ(10, booked) << output();
        EXPECT_TRUE(completedSeen) << output();
        EXPECT_TRUE(hc.orphanCommissions.empty());
        int completions = 0;
        for (const std::string& line : logLines())
            if (line == "orderIsNowCompleted[7]-- (1)") ++completions;
        EXPECT_EQ(1, completions);
    }

    void SetUp() override { completeDownload({kAccount}); }
};

TEST_F(FillOrderingsTest, EveryOrderingWithAndWithoutOrderStatus) {
    for (const auto& row : orderings({kE1, kC1, kE2, kC2, kOpenOrder, kStatus})) play(row);
    for (const auto& row : orderings({kE1, kC1, kE2, kC2, kOpenOrder})) play(row);
}

TEST_F(FillOrderingsTest, Corrections) {
    const std::vector<std::vector<Event>> rows = {
        // the correction and its commission after the original's
        {kE1, kC1, kE1Fix, kC1Fix, kE2, kC2, kStatus, kOpenOrder},
        // the original's commission after the correction, and no correction commission
        {kE1, kE1Fix, kC1, kE2, kC2, kOpenOrder},
        // the original's commission after the correction's
        {kE1, kE1Fix, kC1Fix, kC1, kE2, kC2, kStatus},
        // the status first, the correction last
        {kStatus, kOpenOrder, kE1, kE2, kC2, kC1, kE1Fix, kC1Fix},
        // the correction's commission before the correction
        {kE1, kC1, kC1Fix, kE2, kC2, kE1Fix, kStatus},
        // a commission reported twice
        {kE1, kC1, kC1, kE2, kC2, kStatus},
        {kC1, kC1, kE1, kE2, kC2, kOpenOrder},
    };
    for (const auto& row : rows) play(row);
}

}  // namespace
