// Requests against the recorded vectors (tests/data/requests.json, server version 157), lower
// server versions, and refusals. Frames are taken from the test sink and split at NUL.
#include <cjson/cJSON.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "twsapi/client.h"
#include "twsapi/protocol.h"
#include "twsapi_wire_wrapper.h"

namespace {

// Checks what EClientSocket puts on the wire by catching its frames in memory and comparing them
// field by field. A Harness connects a client to a sink at a chosen server version; a test makes a
// request, then reads the split frames, or the wrapper's recorded calls when a refusal is
// expected. Frames at version 157 are held against recorded data, and those at lower versions
// against slices of the 157 frame or against the frame one version away. Pacing is tested on the
// real clock.
std::vector<std::string> splitFields(const std::string& fields) {
    std::vector<std::string> out;
    size_t start = 0;
    for (size_t i = 0; i < fields.size(); ++i) {
        // Each NUL closes a field, so two in a row give an empty one: 71 NUL NUL becomes {"71",
        // ""}.
        if (fields[i] == '\0') {
            out.push_back(fields.substr(start, i - start));
            start = i + 1;
        }
    }
    // Text after the last NUL is not returned; start then falls short of the size and the check
    // fails. Empty input gives no fields and passes.
    EXPECT_EQ(fields.size(), start) << "the last field must end with NUL";
    return out;
}

// wrapper and signal come before client because the client is built with pointers to them, and
// members are initialised in declaration order and destroyed in reverse.
struct Harness {
    WireTestWrapper wrapper;
    EReaderOSSignal signal{10};
    EClientSocket client{&wrapper, &signal};
    std::vector<std::vector<std::string>> frames;

    explicit Harness(int serverVersion = 157) {
        // Pacing is switched off so that a request reaches frames during the call itself;
        // PacedThroughTheClient turns it back on.
        client.setMaxMessageRate(0, 0);
        // The sink lambda holds this, so a Harness must stay where it was built for as long as its
        // client may send.
        client.attachTestSink(serverVersion,
                              [this](const std::string& f) { frames.push_back(splitFields(f)); });
    }
};

Contract spy(bool primary = true) {
    Contract c;
    c.symbol = "SPY";
    c.secType = "STK";
    c.exchange = "SMART";
    if (primary) c.primaryExchange = "ARCA";
    c.currency = "USD";
    return c;
}

// lmt must be given even for a market order: UNSET_DOUBLE means no price, while 0 is a limit price
// of its own, as in the sell order at zero. The quantity is a whole 10, so its text is the same in
// the integer and the double form.
Order order(const char* action, const char* type, double lmt, const char* account) {
    Order o;
    o.action = action;
    o.totalQuantity = 10;
    o.orderType = type;
    o.lmtPrice = lmt;
    o.account = account;
    return o;
}

// Vectors are compared as exact strings, so line breaks, indentation and the two forms of amount,
// 30.000000 and 20, are part of the input that replaceFA is given.
const char kProfilesXml[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<ListOfAllocationProfiles>\n"
    "    <AllocationProfile>\n        <name>BUY_SPY</name>\n        <type>3</type>\n"
    "        <ListOfAllocations varName=\"listOfAllocations\">\n            <Allocation>\n"
    "                <acct>DU111111</acct>\n                <amount>30.000000</amount>\n"
    "            </Allocation>\n            <Allocation>\n                <acct>DU222222</acct>\n"
    "                <amount>20</amount>\n            </Allocation>\n"
    "        </ListOfAllocations>\n    </AllocationProfile>\n</ListOfAllocationProfiles>";

// The calls behind each vector's "call" text.
const std::map<std::string, std::function<void(EClientSocket&)>>& calls() {
    // The keys must equal the names in requests.json, since VectorsAt157 looks calls up by name
    // and fails on a vector without one. An entry here that has no vector is not run by that test.
    // The map is built once, on first use.
    static const std::map<std::string, std::function<void(EClientSocket&)>> kCalls = {
        {"startApi", [](EClientSocket& c) { c.startApi(); }},
        {"reqCurrentTime", [](EClientSocket& c) { c.reqCurrentTime(); }},
        {"reqPositions", [](EClientSocket& c) { c.reqPositions(); }},
        {"reqAllOpenOrders", [](EClientSocket& c) { c.reqAllOpenOrders(); }},
        {"reqAutoOpenOrders", [](EClientSocket& c) { c.reqAutoOpenOrders(true); }},
        {"reqMarketDataType", [](EClientSocket& c) { c.reqMarketDataType(3); }},
        {"reqAccountUpdatesMulti",
         [](EClientSocket& c) { c.reqAccountUpdatesMulti(9001, "DU123456", "", false); }},
        {"reqCompletedOrders", [](EClientSocket& c) { c.reqCompletedOrders(false); }},
        {"reqExecutions", [](EClientSocket& c) { c.reqExecutions(9004, ExecutionFilter()); }},
        {"cancelOrder", [](EClientSocket& c) { c.cancelOrder(5); }},
        {"reqMktData.withPrimaryExchange",
         [](EClientSocket& c) { c.reqMktData(11, spy(), "", false, false, nullptr); }},
        {"reqMktData.noPrimaryExchange",
         [](EClientSocket& c) { c.reqMktData(12, spy(false), "", false, false, nullptr); }},
        {"cancelMktData", [](EClientSocket& c) { c.cancelMktData(11); }},
        {"requestFA", [](EClientSocket& c) { c.requestFA(PROFILES); }},
        {"replaceFA", [](EClientSocket& c) { c.replaceFA(9003, PROFILES, kProfilesXml); }},
        {"placeOrder.a_stk_mkt",
         [](EClientSocket& c) {
             c.placeOrder(5, spy(), order("BUY", "MKT", UNSET_DOUBLE, "DU123456"));
         }},
        {"placeOrder.b_stk_lmt",
         [](EClientSocket& c) { c.placeOrder(6, spy(), order("BUY", "LMT", 412.5, "DU123456")); }},
        {"placeOrder.c_sell_lmt_zero",
         [](EClientSocket& c) { c.placeOrder(7, spy(), order("SELL", "LMT", 0, "DU123456")); }},
        {"placeOrder.d_fa_profile",
         [](EClientSocket& c) {
             Order o = order("BUY", "MKT", UNSET_DOUBLE, "F1234567");
             o.faProfile = "BUY_SPY";
             c.placeOrder(8, spy(), o);
         }},
        {"placeOrder.e_no_primary_exchange",
         [](EClientSocket& c) {
             c.placeOrder(9, spy(false), order("BUY", "MKT", UNSET_DOUBLE, "DU123456"));
         }},
    };
    return kCalls;
}

std::vector<std::string> stringArray(const cJSON* array) {
    std::vector<std::string> out;
    // A null array gives an empty list, and an item that is not a string still adds an empty one,
    // so later fields keep their positions.
    for (const cJSON* item = array ? array->child : nullptr; item; item = item->next)
        out.push_back(item->valuestring ? item->valuestring : "");
    return out;
}

struct Vector {
    std::string name;
    std::vector<std::string> want;
};

std::vector<Vector> loadVectors() {
    std::ifstream in(std::string(OSTREL_TEST_DATA_DIR) + "/requests.json");
    std::stringstream ss;
    ss << in.rdbuf();
    cJSON* root = cJSON_Parse(ss.str().c_str());
    // EXPECT rather than ASSERT, because a fatal assertion cannot be used in a function that
    // returns a value; the null test below does the stopping. An unreadable file ends up here too,
    // as empty text does not parse.
    EXPECT_NE(nullptr, root) << "tests/data/requests.json is missing or not JSON";
    std::vector<Vector> out;
    if (!root) return out;
    // Harness encodes at 157 by default, so data recorded at another version would not be
    // comparable.
    EXPECT_EQ(157, cJSON_GetObjectItem(root, "serverVersion")->valueint);
    for (const cJSON* v = cJSON_GetObjectItem(root, "vectors")->child; v; v = v->next) {
        const cJSON* vendor = cJSON_GetObjectItem(v, "vendorFields");
        // Where a vector has vendorFields, that list is the expected one and fields is ignored.
        out.push_back({cJSON_GetObjectItem(v, "name")->valuestring,
                       stringArray(vendor ? vendor : cJSON_GetObjectItem(v, "fields"))});
    }
    // The strings in out are copies, so the tree can go.
    cJSON_Delete(root);
    return out;
}

TEST(Requests, VectorsAt157) {
    std::vector<Vector> vectors = loadVectors();
    // Without this an empty list would pass, as the loop below would check nothing.
    ASSERT_FALSE(vectors.empty());
    for (const Vector& v : vectors) {
        SCOPED_TRACE(v.name);
        auto call = calls().find(v.name);
        ASSERT_NE(calls().end(), call) << "no call for vector " << v.name;
        Harness h;
        call->second(h.client);
        ASSERT_EQ(1u, h.frames.size());
        const std::vector<std::string>& got = h.frames[0];
        ASSERT_EQ(v.want.size(), got.size());
        for (size_t i = 0; i < got.size(); ++i) EXPECT_EQ(v.want[i], got[i]) << "field " << i;
        EXPECT_EQ(0, h.wrapper.errors);
    }
}

// The filter values differ from one another, so two fields written in swapped order would show.
// The first 7 in the expected list is the message id; the 7 in fourth place is clientId.
TEST(Requests, ExecutionFilterFieldsInWireOrder) {
    Harness h;
    ExecutionFilter filter;
    filter.clientId = 7;
    filter.acctCode = "DU1";
    filter.time = "20240102 10:00:00";
    filter.symbol = "SPY";
    filter.secType = "STK";
    filter.exchange = "ARCA";
    filter.side = "BUY";
    h.client.reqExecutions(9005, filter);
    ASSERT_EQ(1u, h.frames.size());
    EXPECT_EQ((std::vector<std::string>{"7", "3", "9005", "7", "DU1", "20240102 10:00:00", "SPY",
                                        "STK", "ARCA", "BUY"}),
              h.frames[0]);
}

// The fields a placeOrder frame has at a server version, found by label position at 157.
std::vector<std::string> placeOrderAt(int serverVersion, const Order& o) {
    Harness h(serverVersion);
    h.client.placeOrder(5, spy(), o);
    EXPECT_EQ(1u, h.frames.size());
    // EXPECT does not stop the function, so a missing frame must not be indexed; the empty result
    // then fails the caller's size check or comparison.
    return h.frames.empty() ? std::vector<std::string>() : h.frames[0];
}

TEST(Requests, PlaceOrderAtLowerVersions) {
    const Order o = order("BUY", "LMT", 412.5, "DU123456");
    // The lower versions are built from this frame by position, so a field added to it or taken
    // from it moves the slice bounds used below.
    const std::vector<std::string> at157 = placeOrderAt(157, o);
    ASSERT_EQ(110u, at157.size());
    // 151 has every field 157 has: nothing in placeOrder changed in between.
    EXPECT_EQ(at157, placeOrderAt(151, o));

    // 150: no usePriceMgmtAlgo (the last field).
    std::vector<std::string> want150(at157.begin(), at157.end() - 1);
    EXPECT_EQ(want150, placeOrderAt(150, o));

    // 144: the message's own version is back after the id; isOmsContainer (107),
    // discretionaryUpToLimitPrice (108) and usePriceMgmtAlgo (109) are gone.
    std::vector<std::string> want144 = {"3", "45"};
    // Copying starts at index 1 because the message id is already in place: 2 + 106 gives 108
    // fields.
    want144.insert(want144.end(), at157.begin() + 1, at157.begin() + 107);
    EXPECT_EQ(want144, placeOrderAt(144, o));

    // 100: integer quantity, no modelCode (43), no conditions/adjusted group (90-97) and nothing
    // from extOperator (98) on.
    std::vector<std::string> want100 = {"3", "45"};
    // Two slices leave out index 43 and everything from 90 on: 2 + 42 + 46 gives 90 fields.
    want100.insert(want100.end(), at157.begin() + 1, at157.begin() + 43);
    want100.insert(want100.end(), at157.begin() + 44, at157.begin() + 90);
    EXPECT_EQ(want100, placeOrderAt(100, o));
}

// The algo adds three fields to the 110, a parameter count and one key with its value, so what
// follows index 83 moves by 3 and usePriceMgmtAlgo goes from 109 to 112. The misc options add
// none, since both pairs share one field.
TEST(Requests, OptionalGroupsOfPlaceOrder) {
    Order o = order("BUY", "LMT", 412.5, "DU123456");
    o.algoStrategy = "Adaptive";
    o.algoParams = std::make_shared<TagValueList>();
    o.algoParams->push_back(std::make_shared<TagValue>("adaptivePriority", "Normal"));
    o.orderMiscOptions = std::make_shared<TagValueList>();
    o.orderMiscOptions->push_back(std::make_shared<TagValue>("a", "1"));
    o.orderMiscOptions->push_back(std::make_shared<TagValue>("b", "2"));
    o.usePriceMgmtAlgo = 1;
    std::vector<std::string> got = placeOrderAt(157, o);
    ASSERT_EQ(113u, got.size());
    EXPECT_EQ("Adaptive", got[83]);
    EXPECT_EQ("1", got[84]);
    EXPECT_EQ("adaptivePriority", got[85]);
    EXPECT_EQ("Normal", got[86]);
    EXPECT_EQ("", got[87]);  // algoId
    EXPECT_EQ("a=1;b=2;", got[89]);
    EXPECT_EQ("1", got[112]);
}

// A combination contract's legs and a delta-neutral contract, in both requests that carry them:
// market data names each leg, an order adds how each leg opens and shorts; a missing leg goes out
// as a default one. Each request is the plain stock request with those fields let in.
TEST(Requests, ComboLegsAndDeltaNeutralContract) {
    Contract bag = spy();
    bag.secType = "BAG";
    bag.comboLegs = std::make_shared<ComboLegList>();
    auto leg = std::make_shared<ComboLeg>();
    leg->conId = 11;
    leg->ratio = 2;
    leg->action = "BUY";
    leg->exchange = "ARCA";
    leg->openClose = 1;
    leg->shortSaleSlot = 2;
    leg->designatedLocation = "X";
    leg->exemptCode = 3;
    bag.comboLegs->push_back(leg);
    bag.comboLegs->push_back(nullptr);
    DeltaNeutralContract dn;
    dn.conId = 77;
    dn.delta = 0.5;
    dn.price = 12.25;
    // The contract holds a plain pointer, so dn must live until both requests have been encoded.
    bag.deltaNeutralContract = &dn;
    const std::vector<std::string> kDeltaNeutral = {"1", "77", "0.5", "12.25"};

    // Replaces the stock frame's fields [at, at + replaced) with the given ones.
    auto splice = [](std::vector<std::string> frame, size_t at, size_t replaced,
                     const std::vector<std::string>& fields) {
        // frame is a copy, so the caller's vector keeps its fields until the result is assigned
        // back. With replaced = 0 nothing is erased and the call is a pure insert.
        frame.erase(frame.begin() + at, frame.begin() + at + replaced);
        frame.insert(frame.begin() + at, fields.begin(), fields.end());
        return frame;
    };

    Harness h;
    h.client.reqMktData(7, spy(), "", false, false, nullptr);
    h.client.reqMktData(7, bag, "", false, false, nullptr);
    ASSERT_EQ(2u, h.frames.size());
    // id, version, ticker id, the contract head (secType third), then the legs and the flag
    std::vector<std::string> want = h.frames[0];
    want[5] = "BAG";
    // Index 15 is the delta-neutral flag of the stock frame. It is replaced first; the legs then
    // go in at the same index and push it back by their 9 fields.
    want = splice(want, 15, 1, kDeltaNeutral);
    want = splice(want, 15, 0, {"2", "11", "2", "BUY", "ARCA", "0", "0", "", ""});
    EXPECT_EQ(want, h.frames[1]);

    const Order o = order("BUY", "LMT", 412.5, "DU123456");
    const std::vector<std::string> stock = placeOrderAt(157, o);
    const std::vector<std::string> combo = [&] {
        Harness p;
        p.client.placeOrder(5, bag, o);
        return p.frames.empty() ? std::vector<std::string>() : p.frames[0];
    }();
    // id, order id, the contract head (secType third), secIdType, secId and nineteen order
    // fields; then the legs with the order's own leg prices and routing parameters (none). The
    // delta-neutral flag comes after notHeld, just before the algo strategy.
    want = stock;
    want[4] = "BAG";
    // Working from the higher index down keeps 35 valid: inserting the legs first would move the
    // flag from 82 to 101.
    want = splice(want, 82, 1, kDeltaNeutral);
    // The 19 fields are a leg count, 8 per leg and two zero counts. The missing leg shows the
    // defaults, among them -1 for exemptCode.
    want = splice(want, 35, 0,
                  {"2", "11", "2", "BUY", "ARCA", "1", "2", "X", "3", "0", "0", "", "", "0", "0",
                   "", "-1", "0", "0"});
    EXPECT_EQ(want, combo);
}

TEST(Requests, RefusedWithoutSending) {
    struct Case {
        const char* name;
        int serverVersion;
        std::function<void(EClientSocket&)> call;
        std::string wantError;
    };
    Order fractional = order("BUY", "MKT", UNSET_DOUBLE, "DU1");
    fractional.totalQuantity = 10.5;
    Order model = order("BUY", "MKT", UNSET_DOUBLE, "DU1");
    model.modelCode = "M1";
    Order nul = order("BUY", "MKT", UNSET_DOUBLE,
                      std::string("DU1\0"
                                  "99",
                                  6)
                          .c_str());
    // Length 3 keeps the NUL in the string. On the wire it would end orderRef early and shift each
    // later field by one.
    nul.orderRef = std::string("a\0b", 3);
    // Version cases run one below the gate. The expected text ends in a space after the code, so
    // that a longer code cannot match. reqCompletedOrders takes no id, hence the -1.
    const Case kCases[] = {
        {"completed orders before 150", 149, [](EClientSocket& c) { c.reqCompletedOrders(false); },
         "error -1 503 "},
        {"account updates multi before 103", 102,
         [](EClientSocket& c) { c.reqAccountUpdatesMulti(9, "DU1", "", false); }, "error 9 503 "},
        {"fractional quantity before 101", 100,
         [&](EClientSocket& c) { c.placeOrder(7, spy(), fractional); }, "error 7 503 "},
        {"model code before 103", 102, [&](EClientSocket& c) { c.placeOrder(7, spy(), model); },
         "error 7 503 "},
        {"NUL inside a text field", 157, [&](EClientSocket& c) { c.placeOrder(7, spy(), nul); },
         "error 7 512 "},
        {"NUL inside a symbol", 157,
         [](EClientSocket& c) {
             Contract s = spy();
             s.symbol = std::string(
                 "SPY\0"
                 "1",
                 5);
             c.reqMktData(8, s, "", false, false, nullptr);
         },
         "error 8 510 "},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        Harness h(c.serverVersion);
        c.call(h.client);
        // A refusal has to be complete: no frame at all, one error, and a connection that stays
        // up.
        EXPECT_TRUE(h.frames.empty());
        ASSERT_EQ(1u, h.wrapper.calls.size());
        // Only id and code are compared; the wording after them is free to change.
        EXPECT_EQ(c.wantError, h.wrapper.calls[0].substr(0, c.wantError.size()));
        EXPECT_TRUE(h.client.isConnected());
    }
}

TEST(Requests, NotConnected) {
    WireTestWrapper wrapper;
    EReaderOSSignal signal(10);
    // No sink is attached, so the client is unconnected: each request reports 504 under its own
    // id, or under -1 for reqCurrentTime, which has none.
    EClientSocket client(&wrapper, &signal);
    client.placeOrder(42, spy(), order("BUY", "MKT", UNSET_DOUBLE, "DU1"));
    client.reqCurrentTime();
    client.reqMktData(43, spy(), "", false, false, nullptr);
    ASSERT_EQ(3u, wrapper.calls.size());
    EXPECT_EQ("error 42 504 ", wrapper.calls[0].substr(0, 13));
    EXPECT_EQ("error -1 504 ", wrapper.calls[1].substr(0, 13));
    EXPECT_EQ("error 43 504 ", wrapper.calls[2].substr(0, 13));
    EXPECT_EQ(-1, client.nextPacedSendDueMs());
}

// Pacing applies to the sink too: a burst beyond 50 waits, in order; startApi does not wait.
TEST(Requests, PacedThroughTheClient) {
    Harness h;
    h.client.setMaxMessageRate(50, 50);
    std::vector<EClientSocket::PacingEvent> events;
    h.client.setPacingObserver(
        [&](EClientSocket::PacingEvent e, size_t, long) { events.push_back(e); });
    // Ids 0 to 49 go out at once and 50 to 59 wait.
    for (int i = 0; i < 60; ++i) h.client.cancelOrder(i);
    EXPECT_EQ(50u, h.frames.size());
    h.client.startApi();
    EXPECT_EQ(51u, h.frames.size());
    // startApi lands at index 50, ahead of the ten waiting cancels.
    EXPECT_EQ("71", h.frames[50][0]);
    // The real clock runs here, so the wait is a range: 1050 ms less the time the calls above have
    // taken.
    EXPECT_GE(h.client.nextPacedSendDueMs(), 1000);
    EXPECT_LE(h.client.nextPacedSendDueMs(), 1050);
    EXPECT_EQ((std::vector<EClientSocket::PacingEvent>{EClientSocket::PacingEvent::kQueued}),
              events);
    // Wait for the due time, then send; the turn limit keeps a queue that never drains from
    // hanging the test.
    for (int turn = 0; turn < 1000 && h.client.nextPacedSendDueMs() >= 0; ++turn) {
        h.signal.waitForSignalAtMost(unsigned(h.client.nextPacedSendDueMs()));
        h.client.sendPacedRequests();
    }
    ASSERT_EQ(61u, h.frames.size());
    // Index 2 of a cancel frame is the order id. The ten held cancels follow startApi in order,
    // filling indices 51 to 60.
    EXPECT_EQ("50", h.frames[51][2]);
    EXPECT_EQ("59", h.frames[60][2]);
    EXPECT_EQ((std::vector<EClientSocket::PacingEvent>{EClientSocket::PacingEvent::kQueued,
                                                       EClientSocket::PacingEvent::kDrained}),
              events);
}

// ---- every version gate at its boundary ----

// What changed from one frame to the next, as the fields an alignment of the two (their longest
// common subsequence) leaves out of each, sorted: the place of a field among equal neighbours is
// not the point, its presence is.
struct FieldChange {
    std::vector<std::string> removed, added;
};

FieldChange changeBetween(const std::vector<std::string>& a, const std::vector<std::string>& b) {
    // common[i][j] is the length of the longest common subsequence of a from i on and b from j on.
    // The extra row and column of zeros stand for an exhausted side, so i + 1 and j + 1 need no
    // bounds check.
    std::vector<std::vector<size_t>> common(a.size() + 1, std::vector<size_t>(b.size() + 1, 0));
    for (size_t i = a.size(); i-- > 0;)
        for (size_t j = b.size(); j-- > 0;)
            common[i][j] = a[i] == b[j] ? common[i + 1][j + 1] + 1
                                        : std::max(common[i + 1][j], common[i][j + 1]);
    FieldChange change;
    size_t i = 0, j = 0;
    while (i < a.size() || j < b.size()) {
        // Equal fields are paired off. Otherwise the side whose field can be skipped at no loss
        // gives it up, ties going to removed: {"5", "", "9"} against {"5", "", "", "9"} ends with
        // added = {""}, and {"10"} against {"10.5"} with one field on each side.
        if (i < a.size() && j < b.size() && a[i] == b[j]) {
            ++i;
            ++j;
        } else if (j == b.size() || (i < a.size() && common[i + 1][j] >= common[i][j + 1])) {
            change.removed.push_back(a[i++]);
        } else {
            change.added.push_back(b[j++]);
        }
    }
    std::sort(change.removed.begin(), change.removed.end());
    std::sort(change.added.begin(), change.added.end());
    return change;
}

std::vector<std::string> sorted(std::vector<std::string> fields) {
    std::sort(fields.begin(), fields.end());
    return fields;
}

// Each request gated by a server version, encoded at gate - 1 and at the gate. `call` with
// set = false asks for nothing the gate brings: its frame must gain exactly `added` (and lose
// `removed`) at the gate. With set = true it asks for what only the gate can carry: refused (503,
// nothing sent) below the gate, and at the gate its frame differs from the plain one by one field,
// `plain` -> `set`. A whole request that came with the gate is refused below it either way.
TEST(VersionGates, EveryRequestFieldAppearsFromItsGateOn) {
    using Call = std::function<void(EClientSocket&, bool set)>;
    // plain is the field's text when the call asks for nothing, set its text when it asks for the
    // feature. The second half of the test needs both and is skipped when set is null.
    struct Gate {
        const char* request;
        int gate;
        Call call;
        std::vector<std::string> removed, added;
        const char* plain;  // nullptr: no field to set, or the whole request is gated
        const char* set;
        bool wholeRequest;
    };
    auto placeWith = [](std::function<void(Order&)> setField) {
        // setField is captured by copy because the returned call outlives placeWith's argument.
        // Each call starts from a new order, so nothing set once carries over.
        return [setField](EClientSocket& c, bool set) {
            Order o = order("BUY", "LMT", 412.5, "DU123456");
            if (set) setField(o);
            c.placeOrder(5, spy(), o);
        };
    };
    // clang-format off
    const Gate kGates[] = {
        {"reqAccountUpdatesMulti", twsapi::kModelsSupport,
         [](EClientSocket& c, bool) { c.reqAccountUpdatesMulti(9001, "DU1", "", false); },
         {}, {}, nullptr, nullptr, true},
        {"reqCompletedOrders", twsapi::kCompletedOrders,
         [](EClientSocket& c, bool) { c.reqCompletedOrders(false); },
         {}, {}, nullptr, nullptr, true},
        {"reqMktData regulatorySnapshot", twsapi::kRegulatorySnapshot,
         [](EClientSocket& c, bool set) { c.reqMktData(11, spy(), "", false, set, nullptr); },
         {}, {"0"}, "0", "1", false},
        {"replaceFA reqId", twsapi::kReplaceFaEnd,
         [](EClientSocket& c, bool) { c.replaceFA(9003, PROFILES, "<x/>"); },
         {}, {"9003"}, nullptr, nullptr, false},
        // An integer quantity reads the same as an int and as a double: only a fractional one
        // tells the two forms apart, and it is refused below the gate.
        {"placeOrder fractional totalQuantity", twsapi::kFractionalPositions,
         placeWith([](Order& o) { o.totalQuantity = 10.5; }),
         {}, {}, "10", "10.5", false},
        {"placeOrder conditions and adjusted order", twsapi::kPeggedToBenchmark,
         placeWith([](Order& o) { o.adjustedOrderType = "STP"; }),
         {}, {"0", "", "", "", "", "", "", "0"}, "", "STP", false},
        {"placeOrder modelCode", twsapi::kModelsSupport,
         placeWith([](Order& o) { o.modelCode = "M1"; }),
         {}, {""}, "", "M1", false},
        {"placeOrder extOperator", twsapi::kExtOperator,
         placeWith([](Order& o) { o.extOperator = "EXTOP"; }),
         {}, {""}, "", "EXTOP", false},
        {"placeOrder softDollarTier", twsapi::kSoftDollarTier,
         placeWith([](Order& o) { o.softDollarTier.name = "TIER"; }),
         {}, {"", ""}, "", "TIER", false},
        {"placeOrder cashQty", twsapi::kCashQty,
         placeWith([](Order& o) { o.cashQty = 5000; }),
         {}, {""}, "", "5000", false},
        {"placeOrder MiFID II decision maker", twsapi::kDecisionMaker,
         placeWith([](Order& o) { o.mifid2DecisionMaker = "DM"; }),
         {}, {"", ""}, "", "DM", false},
        {"placeOrder MiFID II execution", twsapi::kMifidExecution,
         placeWith([](Order& o) { o.mifid2ExecutionTrader = "ET"; }),
         {}, {"", ""}, "", "ET", false},
        {"placeOrder dontUseAutoPriceForHedge", twsapi::kAutoPriceForHedge,
         placeWith([](Order& o) { o.dontUseAutoPriceForHedge = true; }),
         {}, {"0"}, "0", "1", false},
        // The message's own version field goes where isOmsContainer comes.
        {"placeOrder isOmsContainer, no version field", twsapi::kOrderContainer,
         placeWith([](Order& o) { o.isOmsContainer = true; }),
         {"45"}, {"0"}, "0", "1", false},
        {"placeOrder discretionaryUpToLimitPrice", twsapi::kDPegOrders,
         placeWith([](Order& o) { o.discretionaryUpToLimitPrice = true; }),
         {}, {"0"}, "0", "1", false},
        {"placeOrder usePriceMgmtAlgo", twsapi::kPriceMgmtAlgo,
         placeWith([](Order& o) { o.usePriceMgmtAlgo = 1; }),
         {}, {""}, "", "1", false},
    };
    // clang-format on
    for (const Gate& g : kGates) {
        SCOPED_TRACE(std::string(g.request) + " at " + std::to_string(g.gate));
        // The gate value is the first version that carries the field, so gate - 1 is the last that
        // must not.
        Harness below(g.gate - 1), at(g.gate);
        g.call(below.client, false);
        g.call(at.client, false);
        ASSERT_EQ(1u, at.frames.size());
        EXPECT_EQ(0, at.wrapper.errors);
        if (g.wholeRequest) {
            EXPECT_TRUE(below.frames.empty());
            ASSERT_EQ(1u, below.wrapper.calls.size());
            EXPECT_NE(std::string::npos, below.wrapper.calls[0].find(" 503 "));
            continue;
        }
        ASSERT_EQ(1u, below.frames.size());
        FieldChange change = changeBetween(below.frames[0], at.frames[0]);
        // changeBetween returns sorted lists, so the expected ones are sorted too. For
        // isOmsContainer this asks for one 45 removed and one 0 added.
        EXPECT_EQ(sorted(g.removed), change.removed);
        EXPECT_EQ(sorted(g.added), change.added);
        // replaceFA stops here: its id field comes with the gate, but the call has no optional
        // value to ask for.
        if (!g.set) continue;

        Harness refused(g.gate - 1), carried(g.gate);
        g.call(refused.client, true);
        g.call(carried.client, true);
        EXPECT_TRUE(refused.frames.empty());
        ASSERT_EQ(1u, refused.wrapper.calls.size());
        EXPECT_NE(std::string::npos, refused.wrapper.calls[0].find(" 503 "));
        ASSERT_EQ(1u, carried.frames.size());
        // Both frames are encoded at the gate, so the version cannot account for a difference.
        // Setting modelCode, for one, must remove one empty field and add M1.
        change = changeBetween(at.frames[0], carried.frames[0]);
        EXPECT_EQ(std::vector<std::string>{g.plain}, change.removed);
        EXPECT_EQ(std::vector<std::string>{g.set}, change.added);
    }
}

}  // namespace
