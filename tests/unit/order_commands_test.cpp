// The parent's order commands: what is placed and stored, every refusal with its exact line, and
// that a refused command consumes no id and leaves the book as it was.
#include <cfloat>
#include <string>
#include <vector>

#include "session_fixture.h"

namespace {

// The JSON texts in the tables below spell out DU111111 again, and so does the default of
// OrderJson. A new value here has to be carried into all of them, or the orders name an account
// that was never downloaded.
const char* const kAccount = "DU111111";
const char* const kAdvisor = "F1234567";

// Field positions of a placeOrder request at server version 157.
enum PlaceOrderField {
    // These index the string list that requestsWithId returns for one request. Position 0 holds
    // the message id, so the order id at 1 follows it directly. The TWS protocol adds and drops
    // fields by server version, so another version in the fixture means checking every position
    // again.
    kFieldOrderId = 1,
    kFieldSymbol = 3,
    kFieldSecType = 4,
    kFieldExchange = 9,
    kFieldPrimaryExchange = 10,
    kFieldCurrency = 11,
    kFieldAction = 16,
    kFieldTotalQuantity = 17,
    kFieldOrderType = 18,
    kFieldLmtPrice = 19,
    kFieldAccount = 23,
    kFieldOrderRef = 26,
    kFieldFaProfile = 42,
};

// One order object; each value is given as JSON text, so a test can put any type in its place.
struct OrderJson {
    // The defaults make an order that is accepted as it stands: buy 10 SPY at market in kAccount.
    // A test that changes one member therefore knows which value caused a refusal. Text values
    // carry their own quotes, so "\"10\"" becomes a JSON string and "10" a number.
    std::string side = "\"BUY\"";
    std::string type = "\"MKT\"";
    std::string quantity = "10";
    std::string account = "\"DU111111\"";
    // Pasted in right after the account value and before the closing brace, so text that is not
    // empty has to begin with a comma. For example, ,"lmtPrice":5 ends the object with
    // "account":"DU111111","lmtPrice":5}. A key repeated here comes second in the object, after
    // the regular one.
    std::string extra;

    // Joins the parts without escaping or checking them, which is what lets a test write 1e999 or
    // a value of the wrong type.
    std::string text() const {
        return "{\"transactionType\":" + side + ",\"orderType\":" + type +
               ",\"IB_Ticker\":\"SPY\",\"IB_PrimaryExchange\":\"ARCA\",\"quantity\":" + quantity +
               ",\"account\":" + account + extra + "}";
    }
    // Each setter returns the object itself, so calls can be chained on a temporary. The temporary
    // lives to the end of the full expression, and text() hands back a string of its own, so
    // nothing dangles.
    OrderJson& withSide(const std::string& v) {
        side = v;
        return *this;
    }
    OrderJson& withType(const std::string& v) {
        type = v;
        return *this;
    }
    OrderJson& withQuantity(const std::string& v) {
        quantity = v;
        return *this;
    }
    OrderJson& withAccount(const std::string& v) {
        account = v;
        return *this;
    }
    // Replaces the earlier extra text instead of adding to it. Several keys have to be given in
    // one string, each with its leading comma.
    OrderJson& with(const std::string& v) {
        extra = v;
        return *this;
    }
};

std::string marketOrder(const std::string& extra = "") {
    return OrderJson().with(extra).text();
}
// Sets the type but no price. Without an lmtPrice in extra the result is a refused order, which
// the table of refusals uses on purpose.
std::string limitOrder(const std::string& extra = "") {
    return OrderJson().withType("\"LMT\"").with(extra).text();
}

// Builds the complete line, because the tests compare it whole, key order and spacing included.
// The text is not escaped. An error that also carries an orderId has another shape and is written
// out where it is expected.
std::string errorLine(const std::string& text) {
    return "{\"msgType\":\"error\",\"msg\":\"" + text + "\"}";
}

class OrderCommandsTest : public SessionFixture {
  protected:
    void SetUp() override {
        completeDownload({kAccount}, 1);
        // With the counter at a known value the tests can write ids as literals: the first order
        // placed is 1, the next 2, and so on.
        hc.nextOrderId = firstId;
    }

    // The blank after the semicolon is part of the command; the same line without it is refused as
    // a wrong message type. The joined string lives until the call returns, so the pointer from
    // c_str() is valid for the whole call.
    void place(const std::string& json) { hc.openNewOrders(("openOrder; " + json + "\n").c_str()); }

    // Returns a reference into the client's own book, not a copy. Tests use it to empty the book
    // between cases and to set completed by hand. Fetch it again after a command that adds or
    // removes orders, since a vector may move its elements.
    std::vector<ZBOrder>& orders(const std::string& account = kAccount) {
        return hc.getAccount(account, 1).orders;
    }

    // The download numbers its requests from the same counter; the tests restart it at 1.
    const int64_t firstId = 1;
};

TEST_F(OrderCommandsTest, MarketOrderIsPlacedUnderTheNextIdAndStoredPendingSubmit) {
    place(marketOrder());

    // An assertion rather than an expectation, because the next line takes a reference to element
    // 0, which must exist.
    ASSERT_EQ(orders().size(), 1u);
    const ZBOrder& stored = orders()[0];
    EXPECT_EQ(stored.orderId, firstId);
    EXPECT_EQ(hc.nextOrderId, firstId + 1);
    EXPECT_EQ(stored.status, "PendingSubmit");
    EXPECT_EQ(stored.quantity, 10);
    EXPECT_EQ(stored.remaining, 10);
    EXPECT_EQ(stored.filled, 0);
    // -1 marks an order without a limit price. Zero cannot serve for that, as AcceptedVariants
    // takes 0 as a real price.
    EXPECT_EQ(stored.lmtPrice, -1.0);
    // DBL_MAX is the TWS API's mark for a double that is not set. No commission is known before
    // the order has filled.
    EXPECT_EQ(stored.commission, DBL_MAX);
    EXPECT_EQ(stored.IB_PrimaryExchange, "ARCA");
    EXPECT_GT(stored.orderOpenedTs, 0);
    // A new record has not changed since it was opened, so both times must be equal. Comparing
    // them with each other avoids any dependence on the clock.
    EXPECT_EQ(stored.lastChangeTs, stored.orderOpenedTs);
    EXPECT_TRUE(messages().empty()) << "a placed order is reported by the broker's answers";
    EXPECT_TRUE(hasLog("Order struct filled successfully!"));
    const std::string id = std::to_string(firstId);
    EXPECT_TRUE(hasLog("Order was placed. Id: " + id));
    EXPECT_TRUE(hasLog("openNewOrders, id=" + id + " [DU111111]: BUY MKT SPY, q: 10"));

    auto placed = requestsWithId(kPlaceOrder);
    ASSERT_EQ(placed.size(), 1u);
    const std::vector<std::string>& f = placed[0];
    // Indexing past the end of a vector is undefined. kFieldFaProfile is the highest position read
    // below, so this one check covers all the reads.
    ASSERT_GT(f.size(), static_cast<size_t>(kFieldFaProfile));
    EXPECT_EQ(f[kFieldOrderId], id);
    EXPECT_EQ(f[kFieldSymbol], "SPY");
    EXPECT_EQ(f[kFieldSecType], "STK");
    EXPECT_EQ(f[kFieldExchange], "SMART");
    EXPECT_EQ(f[kFieldPrimaryExchange], "ARCA");
    EXPECT_EQ(f[kFieldCurrency], "USD");
    EXPECT_EQ(f[kFieldAction], "BUY");
    EXPECT_EQ(f[kFieldTotalQuantity], "10");
    EXPECT_EQ(f[kFieldOrderType], "MKT");
    // The stored -1 must not reach the broker. A market order sends this field empty, which is how
    // the protocol writes a value that is not set.
    EXPECT_EQ(f[kFieldLmtPrice], "");
    EXPECT_EQ(f[kFieldAccount], "DU111111");
    EXPECT_EQ(f[kFieldFaProfile], "");
}

TEST_F(OrderCommandsTest, AcceptedVariants) {
    struct Case {
        const char* name;
        std::string json;
        // The whole number expected in the record and, written as text, in the request.
        int32_t quantity;
        // What the book keeps, -1 when the command gave no price. It can differ from what is sent:
        // a market order with lmtPrice 5 stores 5.0 and sends an empty field.
        double storedLmtPrice;
        const char* sentLmtPrice;
        const char* side;
    };
    // The edges of what is accepted. Fractions are cut, not rounded: 10.7 gives 10 and 1.9 gives
    // 1. 2147483647 is the largest 32-bit signed number, and 999999999.5 lies just under the
    // refused 10^9. Keys match in any letter case, and of two equal keys the first wins, so 10 is
    // used and the appended 99 is not.
    const Case cases[] = {
        {"limit price 0 is a price",
         "{\"transactionType\":\"SELL\",\"orderType\":\"LMT\",\"lmtPrice\":0,\"IB_Ticker\":\"SPY\","
         "\"IB_PrimaryExchange\":\"ARCA\",\"quantity\":10,\"account\":\"DU111111\"}",
         10, 0.0, "0", "SELL"},
        {"limit order", limitOrder(",\"lmtPrice\":412.5"), 10, 412.5, "412.5", "BUY"},
        {"fraction of a share cut off", OrderJson().withQuantity("10.7").text(), 10, -1.0, "",
         "BUY"},
        {"keys in other letter cases",
         "{\"TRANSACTIONTYPE\":\"BUY\",\"ordertype\":\"MKT\",\"ib_ticker\":\"SPY\","
         "\"Ib_PrimaryExchange\":\"ARCA\",\"Quantity\":7,\"ACCOUNT\":\"DU111111\"}",
         7, -1.0, "", "BUY"},
        {"price of a market order kept, not sent", marketOrder(",\"lmtPrice\":5"), 10, 5.0, "",
         "BUY"},
        {"first of a repeated key counts", marketOrder(",\"quantity\":99"), 10, -1.0, "", "BUY"},
        {"one share", OrderJson().withQuantity("1.9").text(), 1, -1.0, "", "BUY"},
        {"largest quantity", OrderJson().withQuantity("2147483647").text(), 2147483647, -1.0, "",
         "BUY"},
        {"limit price just below 10^9", limitOrder(",\"lmtPrice\":999999999.5"), 10, 999999999.5,
         "999999999.5", "BUY"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Empties the book so that orders()[0] is the order of this case. The id counter is not
        // set back, so ids keep rising from case to case.
        orders().clear();
        clearRequests();
        clearOutput();
        // Read before placing, since placing moves the counter on.
        int64_t id = hc.nextOrderId;
        place(c.json);
        // A failure here ends the whole test, not just this case, because the lines below read
        // element 0. The captured output is printed to show why the order was refused.
        ASSERT_EQ(orders().size(), 1u) << output();
        EXPECT_EQ(orders()[0].orderId, id);
        EXPECT_EQ(orders()[0].quantity, c.quantity);
        EXPECT_EQ(orders()[0].lmtPrice, c.storedLmtPrice);
        EXPECT_EQ(orders()[0].transactionType, c.side);
        EXPECT_TRUE(messages().empty());
        auto placed = requestsWithId(kPlaceOrder);
        ASSERT_EQ(placed.size(), 1u);
        EXPECT_EQ(placed[0][kFieldLmtPrice], c.sentLmtPrice);
        EXPECT_EQ(placed[0][kFieldTotalQuantity], std::to_string(c.quantity));
    }
}

TEST_F(OrderCommandsTest, OrderRefGoesToTheBrokerWithTheOrderAndItsChanges) {
    std::string accents;
    // The two bytes are one accented letter in UTF-8. Forty of them make 80 bytes but 40
    // characters, so this case passes only if the limit of 40 counts characters.
    for (int i = 0; i < 40; ++i) accents += "\xc3\xa9";
    const struct {
        const char* name;
        std::string extra;
        std::string want;
    } kCases[] = {
        {"none", "", ""},
        {"a tag", ",\"orderRef\":\"parent-17\"", "parent-17"},
        {"empty", ",\"orderRef\":\"\"", ""},
        {"40 characters", ",\"orderRef\":\"" + std::string(40, 'r') + "\"", std::string(40, 'r')},
        {"40 characters of two bytes each", ",\"orderRef\":\"" + accents + "\"", accents},
        {"key in another letter case", ",\"ORDERREF\":\"x1\"", "x1"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        orders().clear();
        clearRequests();
        // c.extra follows the price directly, which is why each entry that is not empty starts
        // with a comma.
        place(limitOrder(",\"lmtPrice\":400" + c.extra));
        ASSERT_EQ(orders().size(), 1u) << output();
        EXPECT_EQ(c.want, orders()[0].orderRef);
        // The change does not mention orderRef. The reference in the second request can therefore
        // only come from the stored record. The id is read from that record, because it differs in
        // each case.
        hc.changeExistingOrder(("changeOrder; {\"orderId\":" + std::to_string(orders()[0].orderId) +
                                ",\"quantity\":5,\"lmtPrice\":401,\"orderType\":\"LMT\"}\n")
                                   .c_str());
        auto placed = requestsWithId(kPlaceOrder);
        // One request for the order and one for its change. A change goes out as another
        // placeOrder under the same id, so both lie under the same message id and the loop below
        // checks the reference in each.
        ASSERT_EQ(placed.size(), 2u);
        for (const auto& fields : placed) EXPECT_EQ(c.want, fields[kFieldOrderRef]);
    }
}

// Every refusal: its exact line, its log, nothing stored, nothing sent, no id consumed.
TEST_F(OrderCommandsTest, RefusalsPlaceNothingAndConsumeNoId) {
    struct Case {
        const char* name;
        // The complete command line, not just the JSON, so that a case can also break the command
        // word or the blank after it.
        std::string line;
        const char* message;
        // The log often says less than the message to the parent: a bad field is logged just as a
        // JSON failure, while the message names the field.
        const char* log;
    };
    auto cmd = [](const std::string& json) { return "openOrder; " + json + "\n"; };
    // The table also pins the order of the checks. An object with nothing but orderType is refused
    // for its transactionType, so the side comes first. Bad shares are reported as a bad quantity
    // or account although no advisor exists here, so they are read before the advisor is looked
    // for. 2147483648 is one above the accepted maximum, and 0.4 is refused because it would be
    // cut to 0. A price of -1 counts as no price, and so does a price given as a string.
    const Case cases[] = {
        {"not JSON", cmd("{\"transactionType\":"), "Order parsing failed!", "JSON parsing failed!"},
        {"no blank after the semicolon", "openOrder;" + marketOrder() + "\n",
         "Order parsing failed!", "openNewOrders: Wrong message type! Expected: openOrder;"},
        {"no side", cmd("{\"orderType\":\"MKT\"}"), "Order parsing failed (transactionType)!",
         "JSON parsing failed!"},
        {"unknown side", cmd(OrderJson().withSide("\"HOLD\"").text()),
         "Order parsing failed (transactionType)!", "JSON parsing failed!"},
        {"side in lower case", cmd(OrderJson().withSide("\"buy\"").text()),
         "Order parsing failed (transactionType)!", "JSON parsing failed!"},
        {"order type not a string", cmd(OrderJson().withType("1").text()),
         "Order parsing failed (orderType)!", "JSON parsing failed!"},
        {"no ticker",
         cmd("{\"transactionType\":\"BUY\",\"orderType\":\"MKT\",\"IB_PrimaryExchange\":\"ARCA\","
             "\"quantity\":10,\"account\":\"DU111111\"}"),
         "Order parsing failed (IB_Ticker)!", "JSON parsing failed!"},
        {"no primary exchange",
         cmd("{\"transactionType\":\"BUY\",\"orderType\":\"MKT\",\"IB_Ticker\":\"SPY\","
             "\"quantity\":10,\"account\":\"DU111111\"}"),
         "Order parsing failed (IB_PrimaryExchange)!", "JSON parsing failed!"},
        {"quantity as a string", cmd(OrderJson().withQuantity("\"10\"").text()),
         "Order parsing failed (quantity)!", "JSON parsing failed!"},
        // Numbers the broker cannot mean: cJSON would clamp them to 32 bits or keep inf.
        {"quantity 1e308", cmd(OrderJson().withQuantity("1e308").text()),
         "Order parsing failed (quantity)!", "JSON parsing failed!"},
        {"quantity 1e999", cmd(OrderJson().withQuantity("1e999").text()),
         "Order parsing failed (quantity)!", "JSON parsing failed!"},
        {"quantity 2^63", cmd(OrderJson().withQuantity("9223372036854775808").text()),
         "Order parsing failed (quantity)!", "JSON parsing failed!"},
        {"quantity just beyond 32 bits", cmd(OrderJson().withQuantity("2147483648").text()),
         "Order parsing failed (quantity)!", "JSON parsing failed!"},
        {"negative quantity", cmd(OrderJson().withQuantity("-5").text()),
         "Order parsing failed (quantity)!", "JSON parsing failed!"},
        {"quantity 0", cmd(OrderJson().withQuantity("0").text()),
         "Order parsing failed (quantity)!", "JSON parsing failed!"},
        {"quantity below one share", cmd(OrderJson().withQuantity("0.4").text()),
         "Order parsing failed (quantity)!", "JSON parsing failed!"},
        {"quantity NaN as text", cmd(OrderJson().withQuantity("\"NaN\"").text()),
         "Order parsing failed (quantity)!", "JSON parsing failed!"},
        {"limit price 1e999", cmd(limitOrder(",\"lmtPrice\":1e999")),
         "Order parsing failed (lmtPrice)!", "JSON parsing failed!"},
        {"limit price 10^9", cmd(limitOrder(",\"lmtPrice\":1e9")),
         "Order parsing failed (lmtPrice)!", "JSON parsing failed!"},
        {"market order with a limit price -1e999", cmd(marketOrder(",\"lmtPrice\":-1e999")),
         "Order parsing failed (lmtPrice)!", "JSON parsing failed!"},
        {"share of 1e999",
         cmd(marketOrder(",\"accounts\":[{\"IBaccount\":\"DU2\",\"quantity\":1e999}]")),
         "Order parsing failed (quantity)!", "JSON parsing failed!"},
        {"share of 0", cmd(marketOrder(",\"accounts\":[{\"IBaccount\":\"DU2\",\"quantity\":0}]")),
         "Order parsing failed (quantity)!", "JSON parsing failed!"},
        {"no account",
         cmd("{\"transactionType\":\"BUY\",\"orderType\":\"MKT\",\"IB_Ticker\":\"SPY\","
             "\"IB_PrimaryExchange\":\"ARCA\",\"quantity\":10}"),
         "Order parsing failed (account)!", "JSON parsing failed!"},
        {"account not in the book", cmd(OrderJson().withAccount("\"DU999999\"").text()),
         "Order parsing failed: no account!", "Order parsing failed: no account!"},
        {"account in another case", cmd(OrderJson().withAccount("\"du111111\"").text()),
         "Order parsing failed: no account!", "Order parsing failed: no account!"},
        {"account with a blank", cmd(OrderJson().withAccount("\" DU111111\"").text()),
         "Order parsing failed: no account!", "Order parsing failed: no account!"},
        {"LMT without price", cmd(limitOrder()),
         "Order parsing: LMT order without limit price, cannot place",
         "openOrder: LMT order without LMT price, cannot place!"},
        {"LMT with a negative price", cmd(limitOrder(",\"lmtPrice\":-1")),
         "Order parsing: LMT order without limit price, cannot place",
         "openOrder: LMT order without LMT price, cannot place!"},
        {"LMT with the price as a string", cmd(limitOrder(",\"lmtPrice\":\"412.5\"")),
         "Order parsing: LMT order without limit price, cannot place",
         "openOrder: LMT order without LMT price, cannot place!"},
        {"allocated order without an advisor account",
         cmd(marketOrder(",\"accounts\":[{\"IBaccount\":\"DU2\",\"quantity\":5}]")),
         "Placing allocated order failed (no advisor account identified)!",
         "Placing allocated order failed (no advisor account identified)!"},
        {"share without quantity", cmd(marketOrder(",\"accounts\":[{\"IBaccount\":\"DU2\"}]")),
         "Order parsing failed (quantity)!", "JSON parsing failed!"},
        {"share without account", cmd(marketOrder(",\"accounts\":[{\"quantity\":5}]")),
         "Order parsing failed (account)!", "JSON parsing failed!"},
        {"orderRef of 41 characters",
         cmd(marketOrder(",\"orderRef\":\"" + std::string(41, 'r') + "\"")),
         "Order parsing failed (orderRef)!", "JSON parsing failed!"},
        {"orderRef a number", cmd(marketOrder(",\"orderRef\":7")),
         "Order parsing failed (orderRef)!", "JSON parsing failed!"},
        {"orderRef null", cmd(marketOrder(",\"orderRef\":null")),
         "Order parsing failed (orderRef)!", "JSON parsing failed!"},
        {"batch without an advisor account", cmd("[" + marketOrder() + "]"),
         "Placing allocated orders failed (no advisor account identified)!",
         "Placing allocated orders failed (no advisor account identified)!"},
    };
    // Only the output is cleared between cases. The book, the counter and the requests carry over,
    // so an order that slipped through would fail this case and the ones after it.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        clearOutput();
        // Called directly instead of through place(), because the line already holds its command
        // word and would otherwise get a second one.
        hc.openNewOrders(c.line.c_str());
        // Comparing the whole list also proves that there is exactly one message; a second error
        // for the same command would fail.
        EXPECT_EQ(messages(), std::vector<std::string>{errorLine(c.message)}) << c.line;
        EXPECT_TRUE(hasLog(c.log)) << output();
        // Where a case expects a more specific log, the general parsing failure must not appear as
        // well. This keeps refusals for a wrong command word, account, price or advisor apart from
        // those for unreadable JSON.
        if (std::string(c.log) != "JSON parsing failed!") {
            EXPECT_FALSE(hasLog("JSON parsing failed!"));
        }
        EXPECT_TRUE(orders().empty());
        EXPECT_EQ(hc.nextOrderId, firstId);
        EXPECT_TRUE(requests().empty());
    }
}

// Inherits place() and orders() but works on a book with an advisor account and two client
// accounts. DU111111 is not among them, so orders() has to be given the account here.
class AdvisorCommandsTest : public OrderCommandsTest {
  protected:
    // Takes the place of the parent's SetUp and does not call it, since that one would download
    // kAccount instead. The counter is again set after the download.
    void SetUp() override {
        completeDownload({kAdvisor, "DU222222", "DU333333"}, 1);
        hc.nextOrderId = firstId;
    }
};

TEST_F(AdvisorCommandsTest, AllocatedOrderLivesInTheAdvisorAccountWithItsProfile) {
    place(
        "{\"transactionType\":\"BUY\",\"orderType\":\"MKT\",\"IB_Ticker\":\"SPY\","
        "\"IB_PrimaryExchange\":\"ARCA\",\"accounts\":[{\"IBaccount\":\"DU222222\","
        "\"quantity\":60},{\"IBaccount\":\"DU333333\",\"quantity\":40.9}]}");

    ASSERT_EQ(orders(kAdvisor).size(), 1u) << output();
    const ZBOrder& stored = orders(kAdvisor)[0];
    // The profile name is made of the side, an underscore and the ticker.
    EXPECT_EQ(stored.faProfile, "BUY_SPY");
    // The command gives no total. It is the sum of the shares after each has been cut to a whole
    // number: 60 + 40 = 100.
    EXPECT_EQ(stored.quantity, 100);
    ASSERT_EQ(stored.allocatedAccounts.size(), 2u);
    EXPECT_EQ(stored.allocatedAccounts[0].IBaccount, "DU222222");
    EXPECT_EQ(stored.allocatedAccounts[0].quantity, 60.0);
    // 40.9 became 40. The total alone would not show this, since 60 + 40.9 cut at the end gives
    // 100 too.
    EXPECT_EQ(stored.allocatedAccounts[1].quantity, 40.0);

    auto placed = requestsWithId(kPlaceOrder);
    EXPECT_EQ(placed[0][kFieldAccount], kAdvisor);
    EXPECT_EQ(placed[0][kFieldFaProfile], "BUY_SPY");
    EXPECT_EQ(placed[0][kFieldTotalQuantity], "100");
}

// The presence of "accounts" makes an order an allocated one, whatever the key holds; the number 5
// is treated like an empty list. The quantity is then the sum of no shares, 0, and the 10 that
// marketOrder() writes at the top level is not used. Nor is its account DU111111, as both orders
// land in the advisor account.
TEST_F(AdvisorCommandsTest, EmptySharesGiveAnAllocatedOrderOfNothing) {
    place(marketOrder(",\"accounts\":[]"));
    place(marketOrder(",\"accounts\":5"));
    ASSERT_EQ(orders(kAdvisor).size(), 2u);
    for (const ZBOrder& stored : orders(kAdvisor)) {
        EXPECT_EQ(stored.quantity, 0);
        EXPECT_TRUE(stored.allocatedAccounts.empty());
        EXPECT_EQ(stored.faProfile, "BUY_SPY");
    }
}

TEST_F(AdvisorCommandsTest, SecondBatchWhileOneIsPendingIsRefused) {
    cJSON* pending = cJSON_CreateArray();
    // Put into the client directly, to stand for a batch still being worked on. An empty array is
    // enough, because the refusal depends on the pointer being set and not on the contents.
    hc.ordersArray = pending;
    place("[" + marketOrder() + "]");
    EXPECT_EQ(messages(),
              std::vector<std::string>{
                  errorLine("Placing allocated orders failed (ordersArray already has a value)!")});
    EXPECT_TRUE(hasLog("Placing allocated orders failed (ordersArray already has a value)!"));
    // Compares the pointers: the refused batch must neither replace nor reset the one that is
    // pending.
    EXPECT_EQ(hc.ordersArray, pending);
    EXPECT_EQ(hc.nextOrderId, firstId);
}

// ---- changeOrder ----

class ChangeOrderTest : public OrderCommandsTest {
  protected:
    // Starts each test with one working limit order in the book: id 1, 10 shares at 400. The
    // parent's SetUp has to run first, as it provides the account and the counter.
    void SetUp() override {
        OrderCommandsTest::SetUp();
        place(limitOrder(",\"lmtPrice\":400"));
        // A fatal failure in SetUp keeps googletest from running the test body, so the tests below
        // may read orders()[0] without checking.
        ASSERT_EQ(orders().size(), 1u);
        // Drops what placing the order wrote and sent, so that the tests see only the effects of
        // the change.
        clearOutput();
        clearRequests();
    }

    void change(const std::string& json) {
        hc.changeExistingOrder(("changeOrder; " + json + "\n").c_str());
    }
};

TEST_F(ChangeOrderTest, ChangeIsSentUnderTheSameIdAndKeepsTheOldValues) {
    change("{\"orderId\":1,\"quantity\":20,\"lmtPrice\":410.25,\"orderType\":\"LMT\"}");

    const ZBOrder& stored = orders()[0];
    EXPECT_EQ(stored.quantity, 20);
    EXPECT_EQ(stored.lmtPrice, 410.25);
    EXPECT_EQ(stored.orderType, "LMT");
    // The old values are saved together, also where nothing changed: the type is LMT before and
    // after, yet prevOrderType is filled.
    EXPECT_EQ(stored.prevQuantity, 10);
    EXPECT_EQ(stored.prevLmtPrice, 400.0);
    EXPECT_EQ(stored.prevOrderType, "LMT");
    EXPECT_TRUE(stored.changePending);
    // Placing used id 1 and the change used none, so 2 is still the next id.
    EXPECT_EQ(hc.nextOrderId, 2);
    EXPECT_TRUE(messages().empty());
    // The log writes the price with six decimals, while the request carries the short form 410.25.
    EXPECT_TRUE(hasLog("lmtPrice for the order: 410.250000"));
    EXPECT_TRUE(hasLog("Order modification request was placed. orderId: 1, account: DU111111"));

    auto placed = requestsWithId(kPlaceOrder);
    ASSERT_EQ(placed.size(), 1u);
    EXPECT_EQ(placed[0][kFieldOrderId], "1");
    EXPECT_EQ(placed[0][kFieldTotalQuantity], "20");
    EXPECT_EQ(placed[0][kFieldLmtPrice], "410.25");
    EXPECT_EQ(placed[0][kFieldAccount], "DU111111");
}

TEST_F(ChangeOrderTest, ChangeToMarketSendsNoLimitPrice) {
    // A price of -1 is accepted here because the new type is MKT. The same price with LMT is
    // refused in the table below.
    change("{\"orderId\":1,\"quantity\":10,\"lmtPrice\":-1,\"orderType\":\"MKT\"}");
    EXPECT_EQ(orders()[0].orderType, "MKT");
    EXPECT_EQ(orders()[0].prevOrderType, "LMT");
    auto placed = requestsWithId(kPlaceOrder);
    EXPECT_EQ(placed[0][kFieldOrderType], "MKT");
    EXPECT_EQ(placed[0][kFieldLmtPrice], "");
}

// A refused change leaves every field of the record, the saved previous values included, and
// sends nothing.
TEST_F(ChangeOrderTest, RefusedChangesLeaveTheOrderAsItWas) {
    struct Case {
        const char* name;
        std::string line;
        const char* message;
        const char* log;
    };
    auto cmd = [](const std::string& json) { return "changeOrder; " + json + "\n"; };
    // The id is dealt with first and has messages of its own, one for a missing id and one for an
    // unknown order. Quantity, price and type come after that and share a general message. A price
    // given as a string is a parsing failure here, whereas openOrder reports it as a missing limit
    // price.
    const Case cases[] = {
        {"no blank after the semicolon",
         "changeOrder;{\"orderId\":1,\"quantity\":20,\"lmtPrice\":1,\"orderType\":\"LMT\"}\n",
         "Order parsing (changeExistingOrder) failed!",
         "changeExistingOrder: Wrong message type! Expected: changeOrder;"},
        {"not JSON", cmd("{orderId:1}"), "Order parsing (changeExistingOrder) failed!",
         "JSON parsing failed!"},
        {"no order id", cmd("{\"quantity\":20,\"lmtPrice\":1,\"orderType\":\"LMT\"}"),
         "OrderId parsing failed!", "JSON parsing failed!"},
        {"unknown order",
         cmd("{\"orderId\":99,\"quantity\":20,\"lmtPrice\":1,\"orderType\":\"LMT\"}"),
         "Finding the order failed!", "Finding order with id=99 failed!"},
        {"no quantity", cmd("{\"orderId\":1,\"lmtPrice\":401,\"orderType\":\"LMT\"}"),
         "Order parsing (changeExistingOrder) failed!", "JSON parsing failed!"},
        {"limit price as a string",
         cmd("{\"orderId\":1,\"quantity\":20,\"lmtPrice\":\"401\",\"orderType\":\"LMT\"}"),
         "Order parsing (changeExistingOrder) failed!", "JSON parsing failed!"},
        {"quantity 1e999",
         cmd("{\"orderId\":1,\"quantity\":1e999,\"lmtPrice\":401,\"orderType\":\"LMT\"}"),
         "Order parsing (changeExistingOrder) failed!", "JSON parsing failed!"},
        {"quantity 0", cmd("{\"orderId\":1,\"quantity\":0,\"lmtPrice\":401,\"orderType\":\"LMT\"}"),
         "Order parsing (changeExistingOrder) failed!", "JSON parsing failed!"},
        {"quantity -5",
         cmd("{\"orderId\":1,\"quantity\":-5,\"lmtPrice\":401,\"orderType\":\"LMT\"}"),
         "Order parsing (changeExistingOrder) failed!", "JSON parsing failed!"},
        {"limit price 1e999",
         cmd("{\"orderId\":1,\"quantity\":20,\"lmtPrice\":1e999,\"orderType\":\"LMT\"}"),
         "Order parsing (changeExistingOrder) failed!", "JSON parsing failed!"},
        {"no order type", cmd("{\"orderId\":1,\"quantity\":20,\"lmtPrice\":401}"),
         "Order parsing (changeExistingOrder) failed!", "JSON parsing failed!"},
        {"LMT without a usable price",
         cmd("{\"orderId\":1,\"quantity\":20,\"lmtPrice\":-1,\"orderType\":\"LMT\"}"),
         "Order parsing: LMT order without limit price, cannot change",
         "openOrder: LMT order without LMT price, cannot change!"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        clearOutput();
        hc.changeExistingOrder(c.line.c_str());
        EXPECT_EQ(messages(), std::vector<std::string>{errorLine(c.message)});
        EXPECT_TRUE(hasLog(c.log)) << output();
        const ZBOrder& stored = orders()[0];
        EXPECT_EQ(stored.quantity, 10);
        EXPECT_EQ(stored.lmtPrice, 400.0);
        EXPECT_EQ(stored.orderType, "LMT");
        // 0, -1 and the empty string are the values of a record that was never changed. Had the
        // handler saved the old values before refusing, they would read 10, 400 and LMT.
        EXPECT_EQ(stored.prevQuantity, 0);
        EXPECT_EQ(stored.prevLmtPrice, -1.0);
        EXPECT_EQ(stored.prevOrderType, "");
        EXPECT_FALSE(stored.changePending);
        EXPECT_TRUE(requests().empty());
    }
}

TEST_F(ChangeOrderTest, CompletedOrderCannotBeChanged) {
    // Set by hand in the book, which spares the test the broker callbacks that would complete the
    // order.
    orders()[0].completed = true;
    change("{\"orderId\":1,\"quantity\":20,\"lmtPrice\":401,\"orderType\":\"LMT\"}");
    EXPECT_EQ(messages(), std::vector<std::string>{
                              errorLine("Cannot update order because it is already completed.")});
    // The log names the order id; the message to the parent does not.
    EXPECT_TRUE(hasLog("Cannot update order (id=1) because it is already completed."));
    EXPECT_EQ(orders()[0].quantity, 10);
    EXPECT_TRUE(requests().empty());
}

// ---- cancelOrder and acknowledgeOrder ----

TEST_F(OrderCommandsTest, CancelOnlyAsksTheBrokerEvenForAnUnknownId) {
    place(marketOrder());
    clearOutput();
    clearRequests();
    hc.cancelOrder("cancelOrder; {\"orderId\":1}\n");
    hc.cancelOrder("cancelOrder; {\"orderId\":77}\n");
    // Neither the known nor the unknown id gives a message or a log line, and the record keeps its
    // status: the command by itself changes nothing in the book.
    EXPECT_TRUE(output().empty()) << output();
    ASSERT_EQ(orders().size(), 1u);
    EXPECT_EQ(orders()[0].status, "PendingSubmit");

    auto cancels = requestsWithId(kCancelOrder);
    ASSERT_EQ(cancels.size(), 2u);
    // The fields are the message id 4, the version 1 and the order id. Unlike placeOrder, this
    // request has a version field, so the order id stands at position 2.
    EXPECT_EQ(cancels[0], (std::vector<std::string>{"4", "1", "1"}));
    EXPECT_EQ(cancels[1], (std::vector<std::string>{"4", "1", "77"}));
}

TEST_F(OrderCommandsTest, AcknowledgeRemovesOnlyACompletedRecord) {
    // The three orders get the ids 1, 2 and 3. Only the first is marked completed, so ids 2 and 3
    // must outlive all three commands below.
    place(marketOrder());
    place(marketOrder());
    place(marketOrder());
    orders()[0].completed = true;
    clearOutput();

    hc.acknowledgeOrder("acknowledgeOrder; {\"orderId\":1}\n");   // completed
    hc.acknowledgeOrder("acknowledgeOrder; {\"orderId\":42}\n");  // unknown: nothing happens
    EXPECT_TRUE(output().empty()) << output();

    // A working order may still fill: the record stays, the parent is told.
    hc.acknowledgeOrder("acknowledgeOrder; {\"orderId\":3}\n");
    // This error also names the order, so errorLine() does not fit and the line is written out.
    EXPECT_EQ(messages(), std::vector<std::string>{
                              "{\"msgType\":\"error\",\"orderId\":3,\"msg\":\"Acknowledging the "
                              "order failed: it is not completed!\"}"});
    ASSERT_EQ(orders().size(), 2u);
    // With record 1 gone the others move up by one place and keep their order.
    EXPECT_EQ(orders()[0].orderId, 2);
    EXPECT_EQ(orders()[1].orderId, 3);
}

TEST_F(OrderCommandsTest, CancelAndAcknowledgeRefusals) {
    struct Case {
        const char* name;
        // A pointer to a member function lets one table and one loop serve both commands. The call
        // needs parentheses around hc.*c.handler, because a function call binds tighter than the
        // .* operator.
        void (helperClient::*handler)(const char*);
        const char* line;
        const char* message;
        const char* log;
    };
    const Case cases[] = {
        {"cancel without blank", &helperClient::cancelOrder, "cancelOrder;{\"orderId\":1}\n",
         "Order parsing (cancelOrder) failed!",
         "cancelOrder: Wrong message type! Expected: cancelOrder;"},
        {"cancel not JSON", &helperClient::cancelOrder, "cancelOrder; orderId=1\n",
         "Order parsing (cancelOrder) failed!", "JSON parsing failed!"},
        {"cancel id as a string", &helperClient::cancelOrder, "cancelOrder; {\"orderId\":\"1\"}\n",
         "OrderId parsing failed!", "JSON parsing failed!"},
        {"acknowledge without blank", &helperClient::acknowledgeOrder,
         "acknowledgeOrder;{\"orderId\":1}\n", "Order parsing (acknowledgeOrder) failed!",
         "acknowledgeOrder: Wrong message type! Expected: acknowledgeOrder;"},
        {"acknowledge not JSON", &helperClient::acknowledgeOrder, "acknowledgeOrder; \n",
         "Order parsing (acknowledgeOrder) failed!", "JSON parsing failed!"},
        {"acknowledge without id", &helperClient::acknowledgeOrder, "acknowledgeOrder; {}\n",
         "OrderId parsing failed!", "JSON parsing failed!"},
    };
    // Order 1 exists, so the cases that name id 1 are refused for their form and not because the
    // order is unknown.
    place(marketOrder());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        clearOutput();
        // In the first pass this also drops the request that placing the order sent; without it
        // the check for no requests would fail.
        clearRequests();
        (hc.*c.handler)(c.line);
        EXPECT_EQ(messages(), std::vector<std::string>{errorLine(c.message)});
        EXPECT_TRUE(hasLog(c.log)) << output();
        EXPECT_EQ(orders().size(), 1u);
        EXPECT_TRUE(requests().empty());
    }
}

}  // namespace
