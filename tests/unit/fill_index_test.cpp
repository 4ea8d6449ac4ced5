// The indexes beside the book answer what a walk of the book would, also after the book changed
// behind their back: orders added, acknowledged and moved, transactions appended or given another
// id directly.
#include <cstdint>
#include <string>
#include <string_view>

#include "session_fixture.h"

namespace {

const char* const kAccount = "DU111111";
const char* const kOther = "DU222222";

// Run twice: with the index's own hash, and with one under which every key collides, where only
// the checks against the book tell entries apart.
class FillIndexTest : public SessionFixture, public ::testing::WithParamInterface<bool> {
  protected:
    void SetUp() override {
        completeDownload({kAccount, kOther}, 100);
        if (GetParam())
            hc.fillIndex.setHashForTest([](std::string_view) -> uint64_t { return 19; });
    }

    Execution execution(OrderId orderId, const std::string& execId) {
        Execution e;
        e.orderId = orderId;
        e.execId = execId;
        e.shares = 10;
        e.price = 412.5;
        e.acctNumber = kAccount;
        return e;
    }
    ZBTransaction* fillOf(const std::string& execId, bool* superseded = nullptr) {
        FillIndex::Found found = hc.fillIndex.findFill(execId);
        if (superseded) *superseded = found.superseded;
        return found.fill;
    }
};

TEST_P(FillIndexTest, OrdersFoundAfterTheBookChangedBehindTheIndex) {
    addOrder(kAccount, 7);
    addOrder(kAccount, 8);
    std::string code;
    ASSERT_NE(hc.getOrderById(8, code), nullptr);
    EXPECT_EQ(code, kAccount);

    // The first order leaves the account (acknowledged), so the second moves up; a new one
    // arrives in the other account.
    hc.getAccount(kAccount, 1).orders.erase(hc.getAccount(kAccount, 1).orders.begin());
    addOrder(kOther, 9);
    EXPECT_EQ(hc.getOrderById(7, code), nullptr);
    ZBOrder* moved = hc.getOrderById(8, code);
    ASSERT_NE(moved, nullptr);
    EXPECT_EQ(moved, &hc.getAccount(kAccount, 1).orders[0]);
    ZBOrder* added = hc.getOrderById(9, code);
    ASSERT_NE(added, nullptr);
    EXPECT_EQ(code, kOther);
    EXPECT_EQ(hc.getOrderById(INT64_MIN, code), nullptr);
}

TEST_P(FillIndexTest, FillsFoundWhereverTheyCameFrom) {
    addOrder(kAccount, 7);
    addOrder(kOther, 8);
    hc.execDetails(-1, stock("SPY"), execution(7, "0001.01.01"));
    EXPECT_EQ(fillOf("0001.01.01"), &hc.getAccount(kAccount, 1).orders[0].transactions[0]);

    // Appended straight to the book, as the spreading of an allocated order does.
    ZBTransaction direct("0002.01.01");
    hc.getAccount(kOther, 1).orders[0].transactions.push_back(direct);
    EXPECT_EQ(fillOf("0002.01.01"), &hc.getAccount(kOther, 1).orders[0].transactions[0]);

    // A correction: the new id finds the fill, the old one finds it as superseded.
    hc.execDetails(-1, stock("SPY"), execution(7, "0001.01.02"));
    bool superseded = true;
    EXPECT_EQ(fillOf("0001.01.02", &superseded),
              &hc.getAccount(kAccount, 1).orders[0].transactions[0]);
    EXPECT_FALSE(superseded);
    EXPECT_EQ(fillOf("0001.01.01", &superseded),
              &hc.getAccount(kAccount, 1).orders[0].transactions[0]);
    EXPECT_TRUE(superseded);
    EXPECT_EQ(hc.getAccount(kAccount, 1).orders[0].transactions.size(), 1u);

    // An id changed in place without the index knowing: the old id fails its check, which makes
    // the index start again, and the new one is found.
    hc.getAccount(kOther, 1).orders[0].transactions[0].execId = "0003.01.01";
    EXPECT_EQ(fillOf("0002.01.01"), nullptr);
    EXPECT_EQ(fillOf("0003.01.01"), &hc.getAccount(kOther, 1).orders[0].transactions[0]);

    // The order's fills leave the book with it.
    hc.getAccount(kOther, 1).orders.clear();
    EXPECT_EQ(fillOf("0003.01.01"), nullptr);
    EXPECT_EQ(fillOf("nothing"), nullptr);
}

TEST_P(FillIndexTest, RepeatsAndCorrectionsOnALongOrderMatchAsAWalkWould) {
    addOrder(kAccount, 7);
    for (int i = 0; i < 300; ++i) {
        hc.execDetails(-1, stock("SPY"), execution(7, "00e" + std::to_string(1000 + i) + ".01"));
    }
    ZBOrder& order = hc.getAccount(kAccount, 1).orders[0];
    ASSERT_EQ(order.transactions.size(), 300u);
    // A repeat of one in the middle, then a correction of another.
    hc.execDetails(-1, stock("SPY"), execution(7, "00e1150.01"));
    hc.execDetails(-1, stock("SPY"), execution(7, "00e1200.02"));
    EXPECT_EQ(order.transactions.size(), 300u);
    EXPECT_EQ(order.transactions[200].execId, "00e1200.02");
    EXPECT_TRUE(hasLog("getOrAddTransactionByExecId: this execution (00e1150.01) was found."));
    EXPECT_TRUE(
        hasLog("getOrAddTransactionByExecId: the new execution (00e1200.02) superseds an "
               "old one (00e1200.01)."));
    hc.commissionReport([] {
        CommissionReport report;
        report.execId = "00e1200.02";
        report.commission = 1.25;
        return report;
    }());
    EXPECT_EQ(order.transactions[200].commission, 1.25);
}

// A commission names only an execution id: its fill is found by the stem in whichever order holds
// it, wherever the fill came from, and not once its order has left the book.
TEST_P(FillIndexTest, FillsFoundByTheStemAcrossOrders) {
    addOrder(kAccount, 7);
    addOrder(kOther, 8);
    hc.execDetails(-1, stock("SPY"), execution(7, "0001.01.02"));
    ZBTransaction direct("0002.01.01");
    hc.getAccount(kOther, 1).orders[0].transactions.push_back(direct);

    FillIndex::Found found = hc.fillIndex.findFillByStem("0001.01.01");
    EXPECT_EQ(found.fill, &hc.getAccount(kAccount, 1).orders[0].transactions[0]);
    EXPECT_EQ(found.order, &hc.getAccount(kAccount, 1).orders[0]);
    EXPECT_EQ(hc.fillIndex.findFillByStem("0002.01.07").fill,
              &hc.getAccount(kOther, 1).orders[0].transactions[0]);
    // Same stem, another length; another stem; no stem at all.
    EXPECT_EQ(hc.fillIndex.findFillByStem("0001.01.011").fill, nullptr);
    EXPECT_EQ(hc.fillIndex.findFillByStem("0003.01.02").fill, nullptr);
    EXPECT_EQ(hc.fillIndex.findFillByStem("01").fill, nullptr);

    hc.getAccount(kAccount, 1).orders.clear();
    EXPECT_EQ(hc.fillIndex.findFillByStem("0001.01.01").fill, nullptr);
    EXPECT_NE(hc.fillIndex.findFillByStem("0002.01.01").fill, nullptr);
}

INSTANTIATE_TEST_SUITE_P(Hashes, FillIndexTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return info.param ? "EveryKeyColliding" : "OwnHash";
                         });

}  // namespace
