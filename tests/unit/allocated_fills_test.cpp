// What a parent books per client account of an allocated order, row by row: the profile's
// amounts, the order's quantity and a change of it, the fills TWS books on the advisor account,
// the executions it books on client accounts (before or after the order is complete), and the
// final status, against the last line of every zobraId. Every row also holds the invariants a
// parent relies on: one addTransaction per key, completion after the order's lines, and where
// TWS's allocations are complete or absent, keys that add up to the filled shares and to the
// commission the broker charged.
#include <cmath>
#include <map>
#include <string>
#include <vector>

#include "session_fixture.h"

namespace {

// Leads each key the tests expect, as in "F100/U1/SPY/BUY": the advisor account, then the client
// account, symbol and side.
const char* const kAdvisor = "F100";

// One execution on the advisor account. Its commission goes out in a separate report right after
// it, joined to it by the execution id.
struct AdvisorFill {
    int shares;
    double price;
    double commission;
};

// Says on which side of the final orderStatus run() sends a client execution. check() holds the
// two sides to different rules: lines from the late side may follow the completion message.
enum class When { kBeforeCompletion, kAfterCompletion };

struct ClientExecution {
    std::string account;
    int shares;
    double price;
    double commission;
    When when;
};

// Serves both as the expected line and as the one read back from the output. The quantity is a
// whole number here, so a fractional fill has to be tested on the message text instead.
struct Line {
    int quantity;
    double price;
    double commission;
};

// Which of TWS's reports the keys must add up to.
enum class Sums {
    kAdvisor,  // no allocations from TWS: the advisor account's fills
    kClients,  // TWS's allocations are all in: the client accounts' executions
    kNone,     // TWS's allocations are partial: no sum holds
};

struct Row {
    const char* name;
    // Client account and its amount, in the order the lines are worked out. The amounts act as
    // weights, not as share counts: 1, 1, 1 on a fill of 100 gives 34, 33 and 33.
    std::vector<std::pair<std::string, int>> amounts;
    int quantity;
    int change;            // the quantity after a change; 0: none
    int filledAtAdoption;  // adopted with this many shares filled; 0: placed here
    std::vector<AdvisorFill> advisorFills;
    std::vector<ClientExecution> clientExecutions;
    const char* finalStatus;
    std::map<std::string, Line> expected;  // client account -> its last line
    Sums sums;
};

// Rounds to whole millionths, so amounts compare and add up exactly where doubles would not:
// 0.333333 + 0.333333 + 0.333334 becomes 333333 + 333333 + 333334 = 1000000, the micros of 1.00.
int64_t micros(double value) {
    return std::llround(value * 1e6);
}

class AllocatedFillsTest : public SessionFixture {
  protected:
    void SetUp() override { completeDownload({kAdvisor, "U1", "U2", "U3"}); }

    // Sends an execution and then its commission under the same id. The request id -1 marks it as
    // live, unlike the start-up download, which uses a request id of its own. The cumulative
    // quantity is the caller's to count, since it may include shares from before an adoption.
    // Shares are whole here, so a fractional execution is built by hand.
    void execute(int64_t id, const std::string& execId, const std::string& account, int shares,
                 double price, double commission, double cumQty) {
        Execution e = makeExecution(id, execId, shares, price, account);
        e.cumQty = cumQty;
        hc.execDetails(-1, stock("SPY"), e);
        hc.commissionReport(makeCommission(execId, commission));
    }

    // Plays one row in a fixed order: the order, its change, the advisor's fills, the early client
    // executions, the final status, the late client executions. The order matters because check()
    // separates early from late lines by their position in the output.
    void run(const Row& row) {
        const int64_t id = 40;
        ZBOrder& order = addOrder(kAdvisor, id, "SPY", "BUY", row.quantity);
        order.faProfile = "BUY_SPY";
        order.filledAtAdoption = row.filledAtAdoption;
        for (const auto& amount : row.amounts) {
            order.allocatedAccounts.emplace_back(amount.first, amount.second);
        }
        int quantity = row.quantity;
        if (row.change != 0) {
            quantity = row.change;
            // The change reaches the session as a status whose filled and remaining shares add up
            // to the new quantity: changed to 50 with nothing filled, it reports 0 and 50.
            hc.orderStatus(id, "Submitted", row.filledAtAdoption, quantity - row.filledAtAdoption,
                           0, 0, 0, 0, 0, "", 0);
        }
        // An adopted order's executions from before its adoption were an earlier session's:
        // only what it fills after comes, with its cumulative quantity counted on from there.
        int filled = row.filledAtAdoption;
        // Counts on across both kinds of execution, so no id comes twice within a row: two advisor
        // fills and one client execution get A1.01, A2.01 and C3.01.
        int n = 0;
        for (const AdvisorFill& fill : row.advisorFills) {
            filled += fill.shares;
            execute(id, "A" + std::to_string(++n) + ".01", kAdvisor, fill.shares, fill.price,
                    fill.commission, filled);
        }
        // Counted apart from the advisor's fills, because both report the same shares. With 100
        // filled on the advisor account and then 15, 15 and 70 on clients, each count ends at 100;
        // a single one would reach 200.
        int clientFilled = row.filledAtAdoption;
        for (const ClientExecution& e : row.clientExecutions) {
            if (e.when != When::kBeforeCompletion) continue;
            clientFilled += e.shares;
            execute(id, "C" + std::to_string(++n) + ".01", e.account, e.shares, e.price,
                    e.commission, clientFilled);
        }
        // Without advisor fills the client executions are the only source of the filled count, so
        // the final status has to take it from them.
        if (row.advisorFills.empty()) filled = clientFilled;
        const bool isFilled = std::string(row.finalStatus) == "Filled";
        // The average price is a fixed 10.0 whatever the row filled at. Rows that expect 10.2 or
        // 20.0 therefore also prove that line prices come from the executions and not from the
        // status.
        hc.orderStatus(id, row.finalStatus, filled, isFilled ? 0 : quantity - filled, 10.0, 0, 0,
                       10.0, 0, "", 0);
        // The number of messages so far is the index of the first one a late execution can cause:
        // everything below it was written by the end of the final status.
        const size_t atCompletion = messages().size();
        for (const ClientExecution& e : row.clientExecutions) {
            if (e.when != When::kAfterCompletion) continue;
            clientFilled += e.shares;
            execute(id, "C" + std::to_string(++n) + ".01", e.account, e.shares, e.price,
                    e.commission, clientFilled);
        }
        check(row, atCompletion);
    }

    // Walks the output once, keeping the last line and the number of adds per account, then checks
    // the order of messages, the expected lines and the sums. A failed ASSERT leaves only this
    // method, so the table still goes on to its next row.
    void check(const Row& row, size_t atCompletion) {
        std::map<std::string, Line> last;
        std::map<std::string, int> adds;
        // SIZE_MAX stands for no completion seen; only the first completed status sets it, so a
        // repeated one cannot move the position.
        size_t completion = SIZE_MAX;
        size_t lastLineBeforeLate = 0;
        const std::vector<std::string> all = messages();
        for (size_t i = 0; i < all.size(); i++) {
            JsonPtr doc = parse(all[i]);
            ASSERT_TRUE(doc);
            const std::string type = cJSON_GetObjectItem(doc.get(), "msgType")->valuestring;
            if (type == "orderStatus" &&
                cJSON_IsTrue(cJSON_GetObjectItem(doc.get(), "completed")) &&
                completion == SIZE_MAX) {
                completion = i;
            }
            if (type != "addTransaction" && type != "updateTransaction") continue;
            const cJSON* key = cJSON_GetObjectItem(doc.get(), "zobraId");
            ASSERT_TRUE(cJSON_IsString(key)) << all[i];
            const std::string zobraId = key->valuestring;
            const std::string account = cJSON_GetObjectItem(doc.get(), "account")->valuestring;
            EXPECT_EQ(std::string(kAdvisor) + "/" + account + "/SPY/BUY", zobraId);
            if (type == "addTransaction") {
                adds[account]++;
            } else {
                // An account without an add reads as 0 here, and the lookup also creates its
                // entry, so the count at the end reports it as well.
                EXPECT_EQ(1, adds[account]) << "an update before the key's add: " << all[i];
            }
            const Line now{cJSON_GetObjectItem(doc.get(), "quantity")->valueint,
                           cJSON_GetObjectItem(doc.get(), "price")->valuedouble,
                           cJSON_GetObjectItem(doc.get(), "commission")->valuedouble};
            auto before = last.find(account);
            if (before != last.end()) {
                // Compared in micros, so a line that differs by less than the rounding counts as a
                // repeat. Any one of the three values changing is reason enough for an update.
                EXPECT_FALSE(before->second.quantity == now.quantity &&
                             micros(before->second.price) == micros(now.price) &&
                             micros(before->second.commission) == micros(now.commission))
                    << "written again unchanged: " << all[i];
            }
            last[account] = now;
            if (i < atCompletion) lastLineBeforeLate = i;
        }

        ASSERT_NE(SIZE_MAX, completion) << "never completed";
        // The final status itself must bring the completion; one that only a late client execution
        // sets off fails here.
        EXPECT_LT(completion, atCompletion);
        // Without lines the index below is still 0, and a completion that is the very first
        // message would fail the comparison for no reason.
        if (!last.empty()) {
            EXPECT_GT(completion, lastLineBeforeLate) << "completed before its lines";
        }
        for (const auto& add : adds) EXPECT_EQ(1, add.second) << add.first;

        // Equal sizes, with every expected account found below, mean there is no line for an
        // unexpected account, such as a part of 0 shares.
        EXPECT_EQ(row.expected.size(), last.size());
        for (const auto& want : row.expected) {
            SCOPED_TRACE(want.first);
            auto got = last.find(want.first);
            ASSERT_NE(last.end(), got);
            EXPECT_EQ(want.second.quantity, got->second.quantity);
            EXPECT_EQ(micros(want.second.price), micros(got->second.price));
            EXPECT_EQ(micros(want.second.commission), micros(got->second.commission));
        }

        if (row.sums == Sums::kNone) return;
        // The sums use the reports as sent, not the expected lines, so a mistake in a row's
        // expected values cannot hide a lost share or commission.
        int64_t shares = 0;
        int64_t commission = 0;
        if (row.sums == Sums::kAdvisor) {
            for (const AdvisorFill& fill : row.advisorFills) {
                shares += fill.shares;
                commission += micros(fill.commission);
            }
        } else {
            for (const ClientExecution& e : row.clientExecutions) {
                shares += e.shares;
                commission += micros(e.commission);
            }
        }
        int64_t lineShares = 0;
        int64_t lineCommission = 0;
        for (const auto& line : last) {
            lineShares += line.second.quantity;
            lineCommission += micros(line.second.commission);
        }
        EXPECT_EQ(shares, lineShares);
        EXPECT_EQ(commission, lineCommission);
    }
};

const When kBefore = When::kBeforeCompletion;
const When kAfter = When::kAfterCompletion;

TEST_F(AllocatedFillsTest, Table) {
    // In the first row the price is (60 * 10.00 + 40 * 10.50) / 100 = 10.2 for both clients. In
    // the thirds row, 33 shares each leave one over, which goes to U1, yet the commission follows
    // the amounts and not the shares: 0.333333, not 0.34. With 99 and 1 on 10 shares, U1 gets all
    // 10 and the whole commission. With one client allocated, U1 keeps 70% of 2.00 = 1.40 beside
    // U2's own 0.90; the 2.30 matches no report, hence kNone.
    const Row kRows[] = {
        {"filled on the advisor account",
         {{"U1", 70}, {"U2", 30}},
         100,
         0,
         0,
         {{60, 10.00, 0.60}, {40, 10.50, 0.40}},
         {},
         "Filled",
         {{"U1", {70, 10.2, 0.70}}, {"U2", {30, 10.2, 0.30}}},
         Sums::kAdvisor},
        {"cancelled after a partial fill",
         {{"U1", 70}, {"U2", 30}},
         100,
         0,
         0,
         {{50, 10.00, 1.00}},
         {},
         "Cancelled",
         {{"U1", {35, 10.0, 0.70}}, {"U2", {15, 10.0, 0.30}}},
         Sums::kAdvisor},
        {"ApiCancelled after a partial fill, like Cancelled",
         {{"U1", 70}, {"U2", 30}},
         100,
         0,
         0,
         {{20, 10.00, 1.00}},
         {},
         "ApiCancelled",
         {{"U1", {14, 10.0, 0.70}}, {"U2", {6, 10.0, 0.30}}},
         Sums::kAdvisor},
        {"changed to 50, then filled",
         {{"U1", 70}, {"U2", 30}},
         100,
         50,
         0,
         {{50, 20.00, 1.00}},
         {},
         "Filled",
         {{"U1", {35, 20.0, 0.70}}, {"U2", {15, 20.0, 0.30}}},
         Sums::kAdvisor},
        {"thirds: largest remainder, the last line takes the commission's remainder",
         {{"U1", 1}, {"U2", 1}, {"U3", 1}},
         100,
         0,
         0,
         {{100, 10.00, 1.00}},
         {},
         "Filled",
         {{"U1", {34, 10.0, 0.333333}}, {"U2", {33, 10.0, 0.333333}}, {"U3", {33, 10.0, 0.333334}}},
         Sums::kAdvisor},
        {"a part of 0 shares gets no line",
         {{"U1", 99}, {"U2", 1}},
         10,
         0,
         0,
         {{10, 10.00, 1.00}},
         {},
         "Filled",
         {{"U1", {10, 10.0, 1.00}}},
         Sums::kAdvisor},
        {"per client, in several executions",
         {{"U1", 70}, {"U2", 30}},
         100,
         0,
         0,
         {},
         {{"U1", 35, 10.00, 0.50, kBefore},
          {"U2", 30, 10.00, 1.00, kBefore},
          {"U1", 35, 10.20, 0.50, kBefore}},
         "Filled",
         {{"U1", {70, 10.1, 1.00}}, {"U2", {30, 10.0, 1.00}}},
         Sums::kClients},
        {"both: real allocations of other sizes after the spread lines",
         {{"U1", 70}, {"U2", 30}},
         100,
         0,
         0,
         {{100, 10.00, 2.00}},
         {{"U2", 15, 10.00, 0.50, kAfter},
          {"U2", 15, 10.00, 0.50, kAfter},
          {"U1", 70, 10.00, 1.00, kAfter}},
         "Filled",
         {{"U1", {70, 10.0, 1.00}}, {"U2", {30, 10.0, 1.00}}},
         Sums::kClients},
        {"both: TWS allocates one client only, the other is spread",
         {{"U1", 70}, {"U2", 30}},
         100,
         0,
         0,
         {{100, 10.00, 2.00}},
         {{"U2", 30, 10.00, 0.90, kBefore}},
         "Filled",
         {{"U1", {70, 10.0, 1.40}}, {"U2", {30, 10.0, 0.90}}},
         Sums::kNone},
        {"adopted with 50 filled before: the 50 after it are spread",
         {{"U1", 70}, {"U2", 30}},
         100,
         0,
         50,
         {{50, 10.00, 1.00}},
         {},
         "Filled",
         {{"U1", {35, 10.0, 0.70}}, {"U2", {15, 10.0, 0.30}}},
         Sums::kAdvisor},
        {"cancelled before any fill",
         {{"U1", 70}, {"U2", 30}},
         100,
         0,
         0,
         {},
         {},
         "Cancelled",
         {},
         Sums::kAdvisor},
    };
    for (const Row& row : kRows) {
        SCOPED_TRACE(row.name);
        run(row);
        // All rows use order 40 and the same keys, and each expects its own adds. Output left from
        // the row before would count as a second add for a key.
        hc.acknowledgeOrder(R"(acknowledgeOrder; {"orderId":40})");
        clearOutput();
    }
}

// An adopted order whose executions from before the adoption the start-up download brings
// again: only the shares filled after the adoption are spread.
TEST_F(AllocatedFillsTest, AdoptedOrderSpreadsOnlyWhatFilledAfterItsAdoption) {
    ZBOrder& order = addOrder(kAdvisor, 42, "SPY", "BUY", 100);
    order.faProfile = "BUY_SPY";
    order.filledAtAdoption = 50;
    order.allocatedAccounts = {{"U1", 70}, {"U2", 30}};
    const int download = 77;
    // Makes the execution below, which carries the same request id, part of the download. It goes
    // back to -1 before the live fill.
    hc.downloadExecutionsReqId = download;
    // Price 9.0 differs from the live fill's 10.0, so shares that leaked in would show: all 100
    // spread would give U1 70 at 9.5 instead of 35 at 10.0.
    Execution before = makeExecution(42, "B1.01", 50, 9.0, kAdvisor);
    before.cumQty = 50;
    hc.execDetails(download, stock("SPY"), before);
    hc.commissionReport(makeCommission("B1.01", 1.0));
    hc.downloadExecutionsReqId = -1;
    execute(42, "A1.01", kAdvisor, 50, 10.0, 1.0, 100);
    // The status counts all 100 shares at their average of 9.5, while the lines must hold only the
    // later 50 at 10.0.
    hc.orderStatus(42, "Filled", 100, 0, 9.5, 0, 0, 10.0, 0, "", 0);

    const std::vector<std::string> lines = messagesOfType("addTransaction");
    ASSERT_EQ(2u, lines.size());
    EXPECT_NE(std::string::npos,
              lines[0].find(R"("quantity":35,"price":10.000000,"commission":0.700000)"));
    EXPECT_NE(std::string::npos,
              lines[1].find(R"("quantity":15,"price":10.000000,"commission":0.300000)"));
    EXPECT_TRUE(order.completed);
}

// A fraction of a share the broker filled goes with the last part, so the parts still add up to
// what filled; the others stay whole shares.
TEST_F(AllocatedFillsTest, AFractionFilledGoesWithTheLastPart) {
    ZBOrder& order = addOrder(kAdvisor, 43, "SPY", "BUY", 11);
    order.faProfile = "BUY_SPY";
    order.allocatedAccounts = {{"U1", 7}, {"U2", 3}};
    // Of the 10.5 shares, the 10 whole ones split 7 and 3 by the amounts, and the half joins U2's
    // part to make 3.5.
    Execution e = makeExecution(43, "F1.01", 10.5, 10.0, kAdvisor);
    e.cumQty = 10.5;
    hc.execDetails(-1, stock("SPY"), e);
    hc.commissionReport(makeCommission("F1.01", 1.0));
    hc.orderStatus(43, "Cancelled", 10.5, 0.5, 10.0, 0, 0, 10.0, 0, "", 0);
    const std::vector<std::string> lines = messagesOfType("addTransaction");
    ASSERT_EQ(2u, lines.size());
    EXPECT_NE(std::string::npos, lines[0].find(R"("account":"U1")"));
    EXPECT_NE(std::string::npos, lines[0].find(R"("quantity":7,)"));
    // Matched as text because valueint would cut 3.5 to 3. The comma ends the number, so a longer
    // one does not match.
    EXPECT_NE(std::string::npos, lines[1].find(R"("quantity":3.5,)"));
}

// A price that is no number (the broker's NaN) cannot go into a line: that fill's shares are left
// out, and every line keeps a numeric price.
TEST_F(AllocatedFillsTest, AFillWithoutAPriceStaysOutOfTheLines) {
    ZBOrder& order = addOrder(kAdvisor, 44, "SPY", "BUY", 20);
    order.faProfile = "BUY_SPY";
    order.allocatedAccounts = {{"U1", 1}, {"U2", 1}};
    // Only the second fill has a price, so 10 of the 20 shares are spread, 5 to each client.
    execute(44, "N1.01", kAdvisor, 10, std::nan(""), 1.0, 10);
    execute(44, "N2.01", kAdvisor, 10, 10.0, 1.0, 20);
    // A client's own execution without a price must not take the place of its spread part either:
    // U2 stays at 5 shares, not 4.
    execute(44, "N3.01", "U2", 4, std::nan(""), 1.0, 20);
    hc.orderStatus(44, "Filled", 20, 0, 10.0, 0, 0, 10.0, 0, "", 0);
    const std::vector<std::string> lines = messagesOfType("addTransaction");
    ASSERT_EQ(2u, lines.size());
    for (const std::string& line : lines) {
        JsonPtr doc = parse(line);
        ASSERT_TRUE(doc);
        // JSON has no number for NaN, so a price that slipped through could not be read back as
        // one.
        EXPECT_TRUE(cJSON_IsNumber(cJSON_GetObjectItem(doc.get(), "price"))) << line;
        EXPECT_EQ(5, cJSON_GetObjectItem(doc.get(), "quantity")->valueint) << line;
    }
}

// A correction of an execution on a client account, and a second commission report for one,
// update the client's key; a repeat of what the parent has writes nothing.
TEST_F(AllocatedFillsTest, CorrectionsAndSecondCommissionsUpdateTheKey) {
    ZBOrder& order = addOrder(kAdvisor, 41, "SPY", "BUY", 30);
    order.faProfile = "BUY_SPY";
    order.allocatedAccounts = {{"U1", 10}, {"U2", 20}};
    // No final status is sent in this test: the adds come from the client executions and their
    // commissions alone.
    execute(41, "0001.01", "U1", 10, 10.0, 0.5, 10);
    execute(41, "0002.01", "U2", 20, 10.0, 1.0, 30);
    hc.commissionReport(makeCommission("0002.01", 1.0));  // the same again
    EXPECT_EQ(2u, messagesOfType("addTransaction").size());
    EXPECT_TRUE(messagesOfType("updateTransaction").empty());

    // The same id with a higher suffix replaces 0001.01 instead of adding to it: the quantity
    // stays 10, the price becomes 10.5, and the commission of 0.5 carries over although no report
    // comes for 0001.02.
    hc.execDetails(-1, stock("SPY"), makeExecution(41, "0001.02", 10, 10.5, "U1"));
    // The second report replaces the first, so the line shows 1.2 and not 2.2.
    hc.commissionReport(makeCommission("0002.01", 1.2));
    const std::vector<std::string> updates = messagesOfType("updateTransaction");
    // One update for each of the two changes, in the order they came; the repeated commission
    // above added none.
    ASSERT_EQ(2u, updates.size());
    EXPECT_NE(std::string::npos,
              updates[0].find(R"("quantity":10,"price":10.500000,"commission":0.500000,)"
                              R"("zobraId":"F100/U1/SPY/BUY")"));
    EXPECT_NE(std::string::npos,
              updates[1].find(R"("quantity":20,"price":10.000000,"commission":1.200000,)"
                              R"("zobraId":"F100/U2/SPY/BUY")"));
}

}  // namespace
