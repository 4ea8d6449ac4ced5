// Process-wide state that outlives every session object.
#include "shell/process_state.h"

ConnectionStatus connectionStatus = ConnectionStatus::kNothingYet;
SellAllMode sellAll = SellAllMode::kOff;
char sellAllAccount[12] = "";
