// Placeholder bodies until this subsystem is written; they keep the whole program linking.
#include "session/client.h"

void helperClient::sendAccountsStatus() {}
void helperClient::checkAccounts(const char*) {}
