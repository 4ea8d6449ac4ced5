/*
 * Checks order and transaction records: finding an order by id across accounts, the values new
 * records start with, and the clean-up of a warning together with the commission text. The lookup
 * runs on the fixture's session, since the book lives there, while the other tests build bare
 * records. Commission text goes into a 32-byte buffer owned by the caller, and a value that cannot
 * be written there as a whole number with its decimals becomes the word null.
 */
#include <cfloat>
#include <climits>
#include <cmath>
#include <string>

#include "session_fixture.h"

namespace {

class OrderRecordTest : public SessionFixture {};

TEST_F(OrderRecordTest, GetOrderByIdSearchesAccountsInBookOrder) {
    hc.getAccount("DU1", 0);
    hc.getAccount("DU2", 0);
    addOrder("DU2", 7);
    addOrder("DU1", 8);
    addOrder("DU2", 8).IB_Ticker = "QQQ";  // a duplicate id the program never makes
    // An order with this id really is in the book, yet the lookup of INT64_MIN below must still
    // find nothing.
    addOrder("DU2", INT64_MIN);

    std::string code;
    ZBOrder* order = hc.getOrderById(7, code);
    ASSERT_NE(order, nullptr);
    EXPECT_EQ(code, "DU2");
    EXPECT_EQ(order, &hc.getAccount("DU2", 1).orders[0]);

    code.clear();
    order = hc.getOrderById(8, code);
    ASSERT_NE(order, nullptr);
    EXPECT_EQ(code, "DU1");
    EXPECT_EQ(order->IB_Ticker, "SPY");

    // Not found: the code is left as it was.
    code = "unchanged";
    EXPECT_EQ(hc.getOrderById(9, code), nullptr);
    EXPECT_EQ(hc.getOrderById(INT64_MIN, code), nullptr);
    EXPECT_EQ(code, "unchanged");
}

TEST(OrderRecordDefaultsTest, NewRecordsStartUnsetAndUnchanged) {
    ZBOrder order;
    EXPECT_EQ(order.lmtPrice, -1.0);
    EXPECT_EQ(order.prevLmtPrice, -1.0);
    EXPECT_EQ(order.commission, 0.0);
    EXPECT_FALSE(order.completed);
    EXPECT_FALSE(order.distributed);
    EXPECT_FALSE(order.changePending);

    ZBTransaction fill("0001.01");
    EXPECT_EQ(fill.execId, "0001.01");
    // DBL_MAX stands for a commission not reported yet and prints as null, whereas a new order
    // starts at a real 0.0.
    EXPECT_EQ(fill.commission, DBL_MAX);
    char text[32];
    fill.comissionToTxt(text);
    EXPECT_STREQ(text, "null");
    fill.commission = 1.25;
    fill.comissionToTxt(text);
    EXPECT_STREQ(text, "1.250000");
}

TEST(WarningAndCommissionTest, NormalisesTheWarningAndFormatsTheCommission) {
    struct Case {
        const char* name;
        std::string warning;
        int code;
        double commission;
        std::string storedWarning;
        std::string suffix;
        const char* commissionText;
    };
    // The suffix is empty only when the text is empty and the code is 0. 1e23 takes 23 digits, a
    // point and 6 decimals, so 30 characters and the terminator fit in 32 bytes. 5e29 has 30
    // digits, so a cut after 31 characters would end in the point.
    const Case kCases[] = {
        {"line breaks and blanks", "  a\r\nb\t", 0, DBL_MAX, "a  b",
         ", warning: a  b, warningCode: 0", "null"},
        {"code without text", "", 399, 1.5, "", ", warning: , warningCode: 399", "1.500000"},
        {"nothing", "", 0, 0.0, "", "", "0.000000"},
        {"negative code", "x", -1, -0.25, "x", ", warning: x, warningCode: -1", "-0.250000"},
        {"NaN is no JSON number", "", 0, std::nan(""), "", "", "null"},
        {"largest that fits the buffer", "", 0, 1e23, "", "", "99999999999999991611392.000000"},
        // Cut to the buffer these would read as other numbers, or end in a bare point.
        {"too large for the buffer", "", 0, 1e40, "", "", "null"},
        {"cut would end in a point", "", 0, 5e29, "", "", "null"},
        {"negative too large for the buffer", "", 0, -5e28, "", "", "null"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        ZBOrder order;
        order.warning = c.warning;
        order.warningCode = c.code;
        order.commission = c.commission;
        char text[32];
        EXPECT_EQ(order.processWarningAndComission(text), c.suffix);
        EXPECT_EQ(order.warning, c.storedWarning);
        EXPECT_STREQ(text, c.commissionText);
    }
}

}  // namespace
