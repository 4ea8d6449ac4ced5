// Placeholder bodies until this subsystem is written; they keep the whole program linking.
#include "session/client.h"

void helperClient::monitorETFs(char*, int) {}
ZBMonitoredETF* helperClient::getMonitoredEtfById(int64_t) { return nullptr; }
void helperClient::tickPrice(TickerId, TickType, double, const TickAttrib&) {}
