// Market-data subscriptions of the monitored funds, for the parts of the session outside market/.
#pragma once

class helperClient;

// Requests market data again for every monitored fund, under its existing request id. For the
// moment TWS reports its connection to the broker's servers restored with the market data lost:
// the subscriptions are gone at TWS while the session still counts them.
void resubscribeMonitoredETFs(helperClient& session);
