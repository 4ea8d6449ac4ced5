// Placeholder bodies until this subsystem is written; they keep the whole program linking.
#include "session/client.h"

helperClient::helperClient()
    : signal(500),
      client(new EClientSocket(this, &signal)),
      timeRequestDeadline(0),
      nextOrderId(-1),
      reader(nullptr),
      extraAuth(false),
      accountsDownload(3),
      advisorAccount(nullptr),
      ordersArray(nullptr) {}
helperClient::~helperClient() {
    delete reader;
    delete client;
    if (ordersArray) cJSON_Delete(ordersArray);
}
bool helperClient::connect(const char* host, int port, int clientId) {
    return client->eConnect(host, port, clientId, extraAuth);
}
bool helperClient::isConnected() const { return client->isConnected(); }
void helperClient::processMessages() { signal.waitForSignal(); }
int helperClient::requestStuff(const char*) { return -1; }
void helperClient::openOrderEnd() {}
void helperClient::connectionClosed() {}
void helperClient::accountDownloadEnd(const std::string&) {}
void helperClient::nextValidId(OrderId) {}
void helperClient::managedAccounts(const std::string&) {}
void helperClient::currentTime(long) {}
void helperClient::positionEnd() {}
void helperClient::connectAck() {}
void helperClient::accountUpdateMultiEnd(int) {}
void helperClient::completedOrdersEnd() {}
