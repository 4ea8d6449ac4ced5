// Placeholder bodies until this subsystem is written; they keep the whole program linking.
#include "session/client.h"

bool ZBOrder::orderIsNowCompleted(const std::string&) { return completed; }
