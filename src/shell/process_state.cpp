// Process-wide state that outlives every session object.
#include "session/client.h"

int connectionStatus = 0;
int sellAll = 0;
char sellAllAccount[12] = "";
