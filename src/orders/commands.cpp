// The parent's order commands: openOrder, changeOrder, cancelOrder, acknowledgeOrder. Each line
// handler owns the cJSON document it parses and releases it on every path, except a batch, which
// recreateFAprofiles takes over. A refused command places nothing, stores nothing and consumes no
// order id; the parent gets one of the fixed error lines.
#include <cjson/cJSON.h>

#include <algorithm>
#include <cstring>
#include <ctime>
#include <memory>
#include <utility>
#include <vector>

#include "alloc/fa_profiles.h"
#include "diag/assertion.h"
#include "diag/log.h"
#include "orders/order_values.h"
#include "protocol/escape.h"
#include "protocol/messages.h"
#include "protocol/output.h"
#include "session/client.h"

namespace {

struct JsonDeleter {
    void operator()(cJSON* doc) const { cJSON_Delete(doc); }
};
using JsonDoc = std::unique_ptr<cJSON, JsonDeleter>;

// The JSON text of a command line, or nullptr when the line lacks the handler's full prefix
// (name, semicolon and blank). The dispatcher matches the name and semicolon only.
const char* payloadAfter(const char* line, const char* prefix) {
    size_t length = strlen(prefix);
    if (strncmp(line, prefix, length) != 0) return nullptr;
    return line + length;
}

bool isSide(const std::string& side) {
    return side == "BUY" || side == "SELL";
}

// cJSON ends a string at an escaped NUL and drops what follows, so "Q\u0000QQ" would read as the
// ticker Q. Allocated orders are read from this copy of their text instead, where such an escape
// stands for U+FFFF: no ticker or account code of theirs may hold it, so the order is refused
// rather than placed under a shortened text. The text has parsed as JSON already, so inside a
// string a backslash always begins an escape.
std::string withNulEscapesRefusable(const char* json) {
    std::string out;
    bool inString = false;
    for (const char* p = json; *p != '\0'; p++) {
        if (inString && p[0] == '\\' && p[1] != '\0') {
            const bool nul = strncmp(p + 1, "u0000", 5) == 0;
            out += nul ? "\\uffff" : std::string(p, 2);
            p += nul ? 5 : 1;
            continue;
        }
        if (*p == '"') inString = !inString;
        out += *p;
    }
    return out;
}

// Whether a string of this parsed JSON text holds an escaped NUL, which cJSON would cut it at.
bool holdsEscapedNul(const char* json) {
    return strstr(json, "\\u0000") != nullptr && withNulEscapesRefusable(json) != json;
}

// The order reference TWS keeps for an order is short text; a longer one is refused rather than
// cut, so the parent never finds its orders under a tag it did not write.
constexpr size_t kOrderRefCharactersMax = 40;

bool isOrderRef(const cJSON* item) {
    if (!cJSON_IsString(item) || item->valuestring == nullptr) return false;
    const std::string ref(item->valuestring);
    return utf8Prefix(ref, kOrderRefCharactersMax).size() == ref.size();
}

// The same client accounts with the same whole shares, in any order.
bool sameAllocation(const ZBOrder& a, const ZBOrder& b) {
    auto shares = [](const ZBOrder& order) {
        std::vector<std::pair<std::string, int64_t>> list;
        for (const ZBAllocatedAccount& share : order.allocatedAccounts) {
            list.emplace_back(share.IBaccount, static_cast<int64_t>(share.quantity));
        }
        std::sort(list.begin(), list.end());
        return list;
    };
    return shares(a) == shares(b);
}

// Logs "JSON parsing failed!" and sends the refusal; the pattern of most validation failures.
void refuseParse(const char* message) {
    printlog("JSON parsing failed!");
    writeCommandError(message);
}

// Every order goes out as a US stock routed through SMART.
void buildBrokerRecords(const ZBOrder& stored, const std::string& accountCode, Contract& contract,
                        Order& order) {
    contract.symbol = stored.IB_Ticker;
    contract.secType = "STK";
    contract.exchange = "SMART";
    contract.primaryExchange = stored.IB_PrimaryExchange;
    contract.currency = "USD";
    order.action = stored.transactionType;
    order.totalQuantity = stored.quantity;
    order.orderType = stored.orderType;
    order.account = accountCode;
    // A change sent without it would clear the parent's tag at the broker.
    order.orderRef = stored.orderRef;
}

// The number of a key that must be numeric, or nullptr.
cJSON* numberItem(cJSON* object, const char* key) {
    cJSON* item = cJSON_GetObjectItem(object, key);
    return cJSON_IsNumber(item) ? item : nullptr;
}

cJSON* stringItem(cJSON* object, const char* key) {
    cJSON* item = cJSON_GetObjectItem(object, key);
    return cJSON_IsString(item) && item->valuestring != nullptr ? item : nullptr;
}

// Parses the {"orderId":N} payload shared by cancelOrder and acknowledgeOrder. False when the
// command was refused (the refusal is already sent).
bool parseOrderIdCommand(const char* line, const char* prefix, const char* wrongTypeLog,
                         const char* parseFailure, int64_t& orderId) {
    const char* payload = payloadAfter(line, prefix);
    if (payload == nullptr) {
        printlog("%s", wrongTypeLog);
        writeCommandError(parseFailure);
        return false;
    }
    JsonDoc doc(cJSON_Parse(payload));
    if (!doc) {
        refuseParse(parseFailure);
        return false;
    }
    cJSON* id = numberItem(doc.get(), "orderId");
    if (id == nullptr) {
        refuseParse("OrderId parsing failed!");
        return false;
    }
    orderId = id->valueint;
    return true;
}

// The log line of most refused order fields.
const char kParseLog[] = "JSON parsing failed!";

// Fills in the refusal and returns false, so that a refused step reads `return refused(...)`.
bool refused(OrderRefusal& refusal, const char* log, const std::string& message) {
    refusal.log = log;
    refusal.message = message;
    return false;
}

// The shares of an allocated order: its allocation, its profile name and its total, on the
// advisor account (nullptr: the session has none). False with the refusal filled in.
bool parseAllocation(cJSON* accounts, const ZBAccount* advisorAccount, ZBOrder& stored,
                     std::string& accountCode, OrderRefusal& refusal) {
    // Summed in 64 bits, so that no list of shares can overflow the total.
    int64_t total = 0;
    for (cJSON* share = accounts->child; share != nullptr; share = share->next) {
        int32_t shares = 0;
        if (!orderQuantity(cJSON_GetObjectItem(share, "quantity"), &shares)) {
            return refused(refusal, kParseLog, "Order parsing failed (quantity)!");
        }
        total += shares;
        cJSON* code = stringItem(share, "IBaccount");
        if (code == nullptr || !isXmlText(code->valuestring)) {
            return refused(refusal, kParseLog, "Order parsing failed (account)!");
        }
        stored.allocatedAccounts.emplace_back(code->valuestring, static_cast<double>(shares));
    }
    // The order's quantity is the total, which must fit 32 bits like any quantity.
    if (total > INT32_MAX) return refused(refusal, kParseLog, "Order parsing failed (quantity)!");
    stored.faProfile = stored.transactionType + "_" + stored.IB_Ticker;
    stored.quantity = static_cast<int32_t>(total);
    if (advisorAccount == nullptr) {
        const char* const text = "Placing allocated order failed (no advisor account identified)!";
        return refused(refusal, text, text);
    }
    // One profile name must always mean one split: the broker allocates by the profile it holds
    // under that name.
    const ZBOrder* holder = workingOrderWithProfile(*advisorAccount, stored.faProfile);
    if (holder != nullptr && !sameAllocation(*holder, stored)) {
        const std::string text = "Placing allocated order failed (profile " + stored.faProfile +
                                 " is in use by order " + std::to_string(holder->orderId) + ")!";
        return refused(refusal, text.c_str(), text);
    }
    accountCode = advisorAccount->name;
    return true;
}

// The time stamps of a new order and the broker's records for it.
void recordsForNewOrder(ZBOrder& stored, const std::string& accountCode, Contract& contract,
                        Order& order) {
    stored.orderOpenedTs = static_cast<int32_t>(time(nullptr));
    stored.lastChangeTs = stored.orderOpenedTs;
    printlog("Order struct filled successfully!");
    buildBrokerRecords(stored, accountCode, contract, order);
    if (stored.orderType == "LMT") {
        order.lmtPrice = stored.lmtPrice;
        printlog("lmtPrice for the order: %f", stored.lmtPrice);
    }
    if (!stored.faProfile.empty()) order.faProfile = stored.faProfile;
}

// What the record of an order that has just gone out holds: nothing filled, no commission yet.
void markPlaced(ZBOrder& stored, int64_t id) {
    stored.orderId = id;
    stored.filled = 0;
    stored.remaining = stored.quantity;
    stored.avgFilledPrice = 0;
    stored.commission = UNSET_DOUBLE;
    stored.status = "PendingSubmit";
}

}  // namespace

void helperClient::openNewOrders(const char* line) {
    const char* payload = payloadAfter(line, "openOrder; ");
    if (payload == nullptr) {
        printlog("openNewOrders: Wrong message type! Expected: openOrder;");
        writeCommandError("Order parsing failed!");
        return;
    }
    JsonDoc doc(cJSON_Parse(payload));
    if (!doc) {
        refuseParse("Order parsing failed!");
        return;
    }
    const bool allocated =
        cJSON_IsArray(doc.get()) || cJSON_GetObjectItem(doc.get(), "accounts") != nullptr;
    if (allocated && strstr(payload, "\\u0000") != nullptr) {
        doc.reset(cJSON_Parse(withNulEscapesRefusable(payload).c_str()));
        if (!doc) return refuseParse("Order parsing failed!");
    } else if (holdsEscapedNul(payload)) {
        // Cut short, "SPY\u0000X" would be placed as SPY, and an account code as another one.
        return refuseParse("Order parsing failed!");
    }
    if (!cJSON_IsArray(doc.get())) {
        openSingleOrder(doc.get());
        return;
    }
    if (advisorAccount == nullptr) {
        return refuse("Placing allocated orders failed (no advisor account identified)!");
    }
    if (ordersArray != nullptr) {
        return refuse("Placing allocated orders failed (ordersArray already has a value)!");
    }
    recreateFAprofiles(doc.release());
}

bool helperClient::parseOrder(cJSON* json, ZBOrder& stored, std::string& accountCode,
                              OrderRefusal& refusal) {
    cJSON* accounts = cJSON_GetObjectItem(json, "accounts");
    if (cJSON* lmt = numberItem(json, "lmtPrice")) stored.lmtPrice = lmt->valuedouble;

    cJSON* item = stringItem(json, "transactionType");
    // A side the broker does not know is refused here, before anything is built.
    if (item == nullptr || !isSide(item->valuestring)) {
        return refused(refusal, kParseLog, "Order parsing failed (transactionType)!");
    }
    stored.transactionType = item->valuestring;
    if ((item = stringItem(json, "orderType")) == nullptr) {
        return refused(refusal, kParseLog, "Order parsing failed (orderType)!");
    }
    stored.orderType = item->valuestring;
    // The ticker of an allocated order names its profile in the profile document, which must
    // stay well-formed XML for every later batch too.
    if ((item = stringItem(json, "IB_Ticker")) == nullptr ||
        (accounts != nullptr && !isXmlText(item->valuestring))) {
        return refused(refusal, kParseLog, "Order parsing failed (IB_Ticker)!");
    }
    stored.IB_Ticker = item->valuestring;
    if ((item = stringItem(json, "IB_PrimaryExchange")) == nullptr) {
        return refused(refusal, kParseLog, "Order parsing failed (IB_PrimaryExchange)!");
    }
    stored.IB_PrimaryExchange = item->valuestring;
    if (cJSON* ref = cJSON_GetObjectItem(json, "orderRef")) {
        if (!isOrderRef(ref)) {
            return refused(refusal, kParseLog, "Order parsing failed (orderRef)!");
        }
        stored.orderRef = ref->valuestring;
    }

    if (accounts != nullptr) {
        if (!parseAllocation(accounts, advisorAccount, stored, accountCode, refusal)) return false;
    } else {
        if (!orderQuantity(cJSON_GetObjectItem(json, "quantity"), &stored.quantity)) {
            return refused(refusal, kParseLog, "Order parsing failed (quantity)!");
        }
        cJSON* code = stringItem(json, "account");
        if (code == nullptr) return refused(refusal, kParseLog, "Order parsing failed (account)!");
        accountCode = code->valuestring;
    }
    if (!isOrderLimitPrice(stored.lmtPrice)) {
        return refused(refusal, kParseLog, "Order parsing failed (lmtPrice)!");
    }

    if (findAccount(accountCode) == nullptr) {
        return refused(refusal, "Order parsing failed: no account!",
                       "Order parsing failed: no account!");
    }
    if (stored.orderType == "LMT" && stored.lmtPrice < 0) {
        return refused(refusal, "openOrder: LMT order without LMT price, cannot place!",
                       "Order parsing: LMT order without limit price, cannot place");
    }
    return true;
}

void helperClient::openSingleOrder(cJSON* json) {
    ZBOrder stored;
    std::string accountCode;
    OrderRefusal refusal;
    if (!parseOrder(json, stored, accountCode, refusal)) {
        printlog("%s", refusal.log.c_str());
        writeCommandError(refusal.message.c_str());
        return;
    }
    ZBAccount* account = findAccount(accountCode);
    ZB_ASSERT(account != nullptr);

    Contract contract;
    Order order;
    recordsForNewOrder(stored, accountCode, contract, order);

    int64_t id = takeNextId();
    knownOrderIds.insert(id);
    placeOrderWatched(id, contract, order);
    printlog("Order was placed. Id: %ld", id);
    printlog("openNewOrders, id=%ld [%s]: %s %s %s, q: %d", id, accountCode.c_str(),
             stored.transactionType.c_str(), stored.orderType.c_str(), stored.IB_Ticker.c_str(),
             stored.quantity);

    markPlaced(stored, id);
    account->orders.push_back(stored);
    if (placingRefusalCode != 0) orderNotSent(id, placingRefusalCode, placingRefusalText);
}

void helperClient::changeExistingOrder(const char* line) {
    const char* const kParseFailure = "Order parsing (changeExistingOrder) failed!";
    const char* payload = payloadAfter(line, "changeOrder; ");
    if (payload == nullptr) {
        printlog("changeExistingOrder: Wrong message type! Expected: changeOrder;");
        writeCommandError(kParseFailure);
        return;
    }
    JsonDoc doc(cJSON_Parse(payload));
    // A cut order type would change the order into another kind.
    if (!doc || holdsEscapedNul(payload)) return refuseParse(kParseFailure);
    cJSON* idItem = numberItem(doc.get(), "orderId");
    if (idItem == nullptr) return refuseParse("OrderId parsing failed!");
    int64_t id = idItem->valueint;

    std::string accountCode;
    ZBOrder* stored = getOrderById(id, accountCode);
    if (stored == nullptr) {
        printlog("Finding order with id=%ld failed!", id);
        writeCommandError("Finding the order failed!");
        return;
    }
    if (stored->completed) {
        printlog("Cannot update order (id=%ld) because it is already completed.", id);
        writeCommandError("Cannot update order because it is already completed.");
        return;
    }

    // Everything is checked before the record is touched, so a refused change leaves the order
    // exactly as the broker holds it.
    int32_t quantity = 0;
    cJSON* lmtPrice = numberItem(doc.get(), "lmtPrice");
    cJSON* orderType = stringItem(doc.get(), "orderType");
    if (!orderQuantity(cJSON_GetObjectItem(doc.get(), "quantity"), &quantity) ||
        lmtPrice == nullptr || !isOrderLimitPrice(lmtPrice->valuedouble) || orderType == nullptr) {
        return refuseParse(kParseFailure);
    }
    if (strcmp(orderType->valuestring, "LMT") == 0 && lmtPrice->valuedouble < 0) {
        printlog("openOrder: LMT order without LMT price, cannot change!");
        writeCommandError("Order parsing: LMT order without limit price, cannot change");
        return;
    }
    ZB_ASSERT_MSG(isSide(stored->transactionType), "Order %ld has the side [%s]", id,
                  stored->transactionType.c_str());

    stored->prevQuantity = stored->quantity;
    stored->quantity = quantity;
    stored->prevLmtPrice = stored->lmtPrice;
    stored->lmtPrice = lmtPrice->valuedouble;
    stored->prevOrderType = stored->orderType;
    stored->orderType = orderType->valuestring;
    doc.reset();

    Contract contract;
    Order order;
    buildBrokerRecords(*stored, accountCode, contract, order);
    if (stored->orderType == "LMT") {
        order.lmtPrice = stored->lmtPrice;
        printlog("lmtPrice for the order: %f", stored->lmtPrice);
    }
    // A modification replaces the order's attributes: without its profile TWS would book the
    // changed order on the advisor account alone.
    if (!stored->faProfile.empty()) order.faProfile = stored->faProfile;
    stored->changePending = true;
    stored->changeUnconfirmed = true;
    stored->changeAwaitingTws = true;
    placeOrderWatched(stored->orderId, contract, order);
    printlog("Order modification request was placed. orderId: %ld, account: %s", stored->orderId,
             accountCode.c_str());
    if (placingRefusalCode != 0) orderNotSent(id, placingRefusalCode, placingRefusalText);
}

void helperClient::cancelOrder(const char* line) {
    int64_t id = 0;
    if (!parseOrderIdCommand(line, "cancelOrder; ",
                             "cancelOrder: Wrong message type! Expected: cancelOrder;",
                             "Order parsing (cancelOrder) failed!", id)) {
        return;
    }
    knownOrderIds.insert(id);
    client->cancelOrder(id);
}

void helperClient::acknowledgeOrder(const char* line) {
    int64_t id = 0;
    if (!parseOrderIdCommand(line, "acknowledgeOrder; ",
                             "acknowledgeOrder: Wrong message type! Expected: acknowledgeOrder;",
                             "Order parsing (acknowledgeOrder) failed!", id)) {
        return;
    }
    for (ZBAccount& account : m_accounts) {
        for (auto it = account.orders.begin(); it != account.orders.end(); ++it) {
            if (it->orderId != id) continue;
            // A record that is not completed may still get fills; without it they would match
            // nothing and never reach the parent.
            if (!it->completed) {
                printlog("Cannot acknowledge order (id=%ld) because it is not completed.", id);
                zb_out_printf(
                    "{\"msgType\":\"error\",\"orderId\":%ld,\"msg\":\"Acknowledging "
                    "the order failed: it is not completed!\"}\n",
                    id);
                zb_out_flush();
                return;
            }
            account.orders.erase(it);
            return;
        }
    }
}
