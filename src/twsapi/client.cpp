// Placeholder bodies so that the rest of ostrel links while the wire client is written.
#include "twsapi/client.h"

struct EClientSocket::Impl {
    std::string host;
    std::string connectionTime;
    int port = 0;
    int serverVersion = 0;
    bool connected = false;
    FrameSink sink;
};

EClientSocket::EClientSocket(EWrapper* wrapper, EReaderOSSignal* signal)
    : wrapper_(wrapper), signal_(signal), impl_(new Impl) {}
EClientSocket::~EClientSocket() = default;

bool EClientSocket::eConnect(const char*, int, int, bool) {
    wrapper_->error(-1, CONNECT_FAIL, "not implemented");
    return false;
}
void EClientSocket::eDisconnect() { impl_->connected = false; }
bool EClientSocket::isConnected() const { return impl_->connected; }
const std::string& EClientSocket::host() const { return impl_->host; }
int EClientSocket::port() const { return impl_->port; }
int EClientSocket::serverVersion() const { return impl_->serverVersion; }
const std::string& EClientSocket::TwsConnectionTime() const { return impl_->connectionTime; }
void EClientSocket::startApi() {}
void EClientSocket::reqCurrentTime() {}
void EClientSocket::reqPositions() {}
void EClientSocket::reqAllOpenOrders() {}
void EClientSocket::reqAutoOpenOrders(bool) {}
void EClientSocket::reqMarketDataType(int) {}
void EClientSocket::reqAccountUpdatesMulti(int, const std::string&, const std::string&, bool) {}
void EClientSocket::reqCompletedOrders(bool) {}
void EClientSocket::placeOrder(OrderId, const Contract&, const Order&) {}
void EClientSocket::cancelOrder(OrderId) {}
void EClientSocket::reqMktData(TickerId, const Contract&, const std::string&, bool, bool,
                               const TagValueListSPtr&) {}
void EClientSocket::cancelMktData(TickerId) {}
void EClientSocket::requestFA(faDataType) {}
void EClientSocket::replaceFA(int, faDataType, const std::string&) {}
void EClientSocket::setMaxMessageRate(double, double) {}
long EClientSocket::nextPacedSendDueMs() { return -1; }
void EClientSocket::sendPacedRequests() {}
void EClientSocket::attachTestSink(int serverVersion, FrameSink sink) {
    impl_->serverVersion = serverVersion;
    impl_->sink = std::move(sink);
    impl_->connected = true;
}
