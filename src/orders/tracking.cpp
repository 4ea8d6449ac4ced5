// Placeholder bodies until this subsystem is written; they keep the whole program linking.
#include "session/client.h"

void helperClient::orderStatus(OrderId, const std::string&, double, double, double, int, int, double, int, const std::string&, double) {}
void helperClient::openOrder(OrderId, const Contract&, const Order&, const OrderState&) {}
void helperClient::completedOrder(const Contract&, const Order&, const OrderState&) {}
