// EClientSocket: the client side of the TWS API socket protocol. Every request is encoded for the
// server version negotiated in eConnect() (the versions it speaks and their gates: protocol.h); a
// request while not connected reports NOT_CONNECTED through EWrapper::error and sends nothing.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "twsapi/pacer.h"
#include "twsapi/protocol.h"
#include "twsapi/records.h"
#include "twsapi/signal.h"
#include "twsapi/wrapper.h"

class EReader;

class EClientSocket {
  public:
    EClientSocket(EWrapper* wrapper, EReaderOSSignal* signal);
    ~EClientSocket();

    EClientSocket(const EClientSocket&) = delete;
    EClientSocket& operator=(const EClientSocket&) = delete;

    // Empty host means 127.0.0.1. Delivers connectAck() during the call. On failure calls
    // error(-1, CONNECT_FAIL, text) and returns false.
    bool eConnect(const char* host, int port, int clientId = 0, bool extraAuth = false);
    void eDisconnect();
    bool isConnected() const;
    const std::string& host() const;
    int port() const;
    int serverVersion() const;
    const std::string& TwsConnectionTime() const;
    void startApi();

    // Requests, in the library's names and argument lists. Each returns true when the request
    // went out (or waits in the pacer's queue, in order); false when it was refused here and
    // reported through EWrapper::error: not connected, not known at the negotiated server
    // version, or a text field the protocol cannot carry.
    bool reqCurrentTime();
    bool reqPositions();
    bool reqAllOpenOrders();
    bool reqAutoOpenOrders(bool bAutoBind);
    bool reqMarketDataType(int marketDataType);
    bool reqAccountUpdatesMulti(int reqId, const std::string& account, const std::string& modelCode,
                                bool ledgerAndNLV);
    bool reqCompletedOrders(bool apiOnly);
    bool placeOrder(OrderId id, const Contract& contract, const Order& order);
    bool cancelOrder(OrderId id);
    // The executions the filter matches, each as execDetails with reqId (and its
    // commissionReport), then execDetailsEnd(reqId).
    bool reqExecutions(int reqId, const ExecutionFilter& filter);
    bool reqMktData(TickerId id, const Contract& contract, const std::string& genericTicks,
                    bool snapshot, bool regulatorySnaphsot, const TagValueListSPtr& mktDataOptions);
    bool cancelMktData(TickerId id);
    bool requestFA(faDataType pFaDataType);
    bool replaceFA(int reqId, faDataType pFaDataType, const std::string& cxml);

    // Outgoing pacing: at most `burst` messages in any burst / messagesPerSecond seconds (plus a
    // small margin); 0 turns it off. TWS's own limit until set (twsapi::kTwsMaxMessageRate, burst
    // = rate). Requests beyond it wait in order; callers never block.
    void setMaxMessageRate(double messagesPerSecond, double burst);
    // Called when requests start to wait for the pacer (kQueued), when the queue has drained
    // (kDrained: how many waited, the longest wait in ms) and when a lost connection leaves
    // queued requests unsent (kDropped: how many). Main thread, from request calls and
    // sendPacedRequests().
    using PacingEvent = twsapi_detail::PacingEvent;
    using PacingObserver = std::function<void(PacingEvent event, size_t waited, long maxWaitMs)>;
    void setPacingObserver(PacingObserver observer);
    // Called about every 100 ms while eConnect waits for the answer to the hand-shake, which TWS
    // may take seconds to give, so that the caller can serve others meanwhile. Main thread; the
    // hook must not use this client.
    void setConnectWaitHook(std::function<void()> hook);
    // A request that never left: it waited for the pacer when the connection went away. `request`
    // is the request's name as above ("placeOrder"), `id` the order or request id it carried, -1
    // for none.
    struct UnsentRequest {
        const char* request;
        long id;
    };
    // The requests a lost connection left unsent, oldest first, each given out once. While the
    // connection is down, whatever still waits is taken as well.
    std::vector<UnsentRequest> takeUnsentRequests();
    // Milliseconds until the next queued request may go out; -1 when nothing is queued.
    long nextPacedSendDueMs();
    // Sends what the pacer allows now. The main loop calls it every turn.
    void sendPacedRequests();

    // Test seam: act as connected at the given server version and hand every outgoing frame
    // (length prefix excluded: the NUL-terminated fields) to the sink instead of a socket.
    using FrameSink = std::function<void(const std::string& fields)>;
    void attachTestSink(int serverVersion, FrameSink sink);

    EWrapper* getWrapper() const { return wrapper_; }

    struct Impl;  // internal, defined in twsapi/*.cpp
    Impl* impl() const { return impl_.get(); }

  private:
    EWrapper* wrapper_;
    std::unique_ptr<Impl> impl_;
};
