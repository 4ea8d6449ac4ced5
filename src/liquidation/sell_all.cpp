// Placeholder bodies until this subsystem is written; they keep the whole program linking.
#include "session/client.h"

void helperClient::checkIfWeShouldSellAll() {}
void helperClient::checkIfWeSoldEverything() {}
