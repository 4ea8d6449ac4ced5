// Placeholder bodies until this subsystem is written; they keep the whole program linking.
#include "session/client.h"

#include <cfloat>

ZBTransaction::ZBTransaction() : commission(DBL_MAX), quantity(0), price(0.0) {}
ZBTransaction::ZBTransaction(const std::string& id)
    : execId(id), commission(DBL_MAX), quantity(0), price(0.0) {}
void ZBTransaction::comissionToTxt(char* buffer32) const { buffer32[0] = '\0'; }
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
      changePending(false) {}
std::string ZBOrder::processWarningAndComission(char* commission32) {
    commission32[0] = '\0';
    return std::string();
}
ZBOrder* helperClient::getOrderById(int64_t, std::string&) { return nullptr; }
