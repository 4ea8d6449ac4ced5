// Placeholder bodies until this subsystem is written; they keep the whole program linking.
#include "session/client.h"

void helperClient::openNewOrders(const char*) {}
void helperClient::openSingleOrder(cJSON*) {}
void helperClient::changeExistingOrder(const char*) {}
void helperClient::cancelOrder(const char*) {}
void helperClient::acknowledgeOrder(const char*) {}
