// Placeholder bodies until this subsystem is written; they keep the whole program linking.
#include "session/client.h"

void helperClient::error(int, int, const std::string&) {}
