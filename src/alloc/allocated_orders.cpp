// Placeholder bodies until this subsystem is written; they keep the whole program linking.
#include "session/client.h"

void helperClient::recreateFAprofiles(cJSON* batch) { cJSON_Delete(batch); }
void helperClient::processCompletedAllocatedOrder(ZBAccount&, ZBOrder&) {}
void ZBOrder::distributeAllocatedOrder(const std::string&) {}
int32_t ZBOrder::getAllocatedQuantity(const std::string&) { return 0; }
void helperClient::receiveFA(faDataType, const std::string&) {}
void helperClient::replaceFAEnd(int, const std::string&) {}
