// Placeholder bodies until this subsystem is written; they keep the whole program linking.
#include "session/client.h"

void helperClient::addCommissionToTransaction(const std::string&, double, int) {}
void helperClient::commissionReport(const CommissionReport&) {}
