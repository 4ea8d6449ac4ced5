// The order record and the fill record: construction, the commission text the messages carry, and
// the lookup of an order across the whole book.
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "protocol/escape.h"
#include "protocol/numbers.h"
#include "session/client.h"

namespace {

// "null" while the commission is unknown (the broker's unset double), else six decimals. The text
// goes into JSON unquoted, so it must be a number or the literal null: a NaN or infinite
// commission (known, as far as completion is concerned) is written as null too, and so is one
// too large for the buffer, whose cut text would be another number or end in a bare point.
void commissionText(double commission, char* buffer32) {
    char text[kFixed6Max];
    const size_t length =
        std::isfinite(commission) ? static_cast<size_t>(zb_put_fixed6(text, commission) - text) : 0;
    if (commission == DBL_MAX || length == 0 || length >= 32) {
        memcpy(buffer32, "null", 5);
        return;
    }
    memcpy(buffer32, text, length);
    buffer32[length] = '\0';
}

}  // namespace

ZBTransaction::ZBTransaction() : commission(DBL_MAX), quantity(0), price(0.0) {}

ZBTransaction::ZBTransaction(const std::string& id)
    : execId(id), commission(DBL_MAX), quantity(0), price(0.0) {}

void ZBTransaction::comissionToTxt(char* buffer32) const {
    commissionText(commission, buffer32);
}

ZBOrder::ZBOrder()
    : orderOpenedTs(0),
      lastChangeTs(0),
      quantity(0),
      warningCode(0),
      lmtPrice(-1.0),
      prevQuantity(0),
      prevLmtPrice(-1.0),
      orderId(0),
      filled(0),
      remaining(0),
      avgFilledPrice(0.0),
      commission(0.0),
      completed(false),
      distributed(false),
      changePending(false),
      changeUnconfirmed(false) {}

std::string ZBOrder::processWarningAndComission(char* commission32) {
    // Broker texts may carry line breaks; the stored text is kept on one line from now on, so
    // every later report and log line shows the same text.
    warning = oneLine(warning);
    trim(warning);

    std::string suffix;
    if (!warning.empty() || warningCode != 0) {
        char code[16];
        snprintf(code, sizeof code, "%d", warningCode);
        suffix = ", warning: " + warning + ", warningCode: " + code;
    }
    commissionText(commission, commission32);
    return suffix;
}

std::string ZBOrder::orderRefKey() const {
    if (orderRef.empty()) return std::string();
    return ",\"orderRef\":\"" + escapeJson(orderRef) + "\"";
}

bool ZBOrder::takeBrokerOrderRef(const std::string& brokerOrderRef) {
    if (brokerOrderRef.empty() || brokerOrderRef == orderRef) return false;
    orderRef = brokerOrderRef;
    return true;
}

ZBOrder* helperClient::getOrderById(int64_t id, std::string& accountCode) {
    // The smallest id is what an unset 64-bit id looks like; it never names an order.
    if (id == INT64_MIN) return nullptr;
    ZBAccount* account = nullptr;
    ZBOrder* order = fillIndex.findOrder(id, &account);
    if (order != nullptr) accountCode = account->name;
    return order;
}
