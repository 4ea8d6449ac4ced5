/*
 * Opens and closes the TWS socket, performs the hand-shake and turns request calls into frames.
 * eConnect() must succeed first, since it settles the server version that several encoders are
 * given. A request method then checks the connected flag, encodes its fields and hands them to
 * submitRequest(), which sends at once or lets the pacer queue the frame; sendPacedRequests() has
 * to be called repeatedly to move that queue on. Both sending paths end in the one sendFn, which
 * writes to the socket or to a test sink. When the connection goes, queued requests turn into tags
 * that takeUnsentRequests() gives out.
 */
#include "twsapi/client.h"

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "twsapi/client_impl.h"
#include "twsapi/encoder.h"
#include "twsapi/framing.h"
#include "twsapi/socket.h"

using twsapi::kMaxServerVersion;
using twsapi::kMinServerVersion;
using twsapi::kVersionText;
using twsapi_detail::WireWriter;

namespace {

// A TWS that accepts the connection but never answers must not hold the connect loop.
const int kConnectTimeoutMs = 5000;
const int kHandshakeTimeoutMs = 5000;
// The hand-shake wait is cut into slices this long, with the connect wait hook between them.
const int kConnectWaitSliceMs = 100;

// Failure code for requests without text fields, which can never be refused for their text.
const int kNoTextFields = 0;

// An empty string is refused as well, so a hello with an empty version field is not read as
// version 0. The text must be NUL-terminated, because the loop stops only at the terminator or at
// a non-digit.
bool allDigits(const char* s) {
    if (!*s) return false;
    for (; *s; ++s)
        if (*s < '0' || *s > '9') return false;
    return true;
}

// Nothing of an earlier connection or test sink is left before a new connection is made.
void startOver(EClientSocket::Impl& m, const std::string& host, int port, int clientId) {
    m.closeSocket();
    m.host = host;
    m.port = port;
    m.clientId = clientId;
    m.serverVersion = 0;
    m.connectionTime.clear();
    m.inbound.clear();
    // A sink left in place would win over the new socket, because sendFn looks at the sink first.
    m.sink = nullptr;
    m.disconnectRequested = false;
}

// What to check in TWS when no connection could be made.
std::string settingsAdvice(int port) {
    return " Check that TWS or IB Gateway is running, that \"Enable ActiveX and Socket Clients\" "
           "is ticked in its API settings, and that its socket port is " +
           std::to_string(port) + ".";
}

// The client's first bytes: the API prefix, then the server versions it speaks as one frame.
std::string helloFrame() {
    // The explicit length 4 keeps the NUL after "API"; built from the literal alone, the string
    // would end at three characters.
    std::string hello("API\0", 4);
    char len[4];
    // The prefix counts only the version text: sizeof includes the literal's terminator, hence the
    // minus one, and the four length bytes are not counted either.
    twsapi_detail::writeU32BigEndian(len, uint32_t(sizeof kVersionText - 1));
    hello.append(len, 4);
    hello.append(kVersionText, sizeof kVersionText - 1);
    return hello;
}

// Reads until the server's first frame is whole in *buf (*split locates it). Returns why it could
// not be read, or "" once it is. The wait is cut into slices with the connect wait hook between.
std::string readServerHello(EClientSocket::Impl& m, std::string* buf,
                            twsapi_detail::SplitResult* split) {
    for (;;) {
        *split = twsapi_detail::splitFrame(buf->data(), buf->size());
        if (split->result == twsapi_detail::Split::Impossible)
            return "the answer to the hand-shake is not TWS API framing";
        if (split->result != twsapi_detail::Split::NeedMore) return "";
        char chunk[4096];
        // Here -2 stands for "nothing arrived within the slice"; it is kept apart from 0 and the
        // other negative results, which end the hand-shake as a closed connection.
        long n = -2;
        // With 5000 ms in slices of 100 ms this makes up to 50 waits, and the hook runs after each
        // one that brought nothing. The min() shortens the last slice should the total ever stop
        // being a multiple of the slice.
        for (int waitedMs = 0; waitedMs < kHandshakeTimeoutMs; waitedMs += kConnectWaitSliceMs) {
            n = twsapi_detail::recvWithin(
                m.fd, chunk, sizeof chunk,
                std::min(kConnectWaitSliceMs, kHandshakeTimeoutMs - waitedMs));
            if (n != -2) break;
            if (m.connectWaitHook) m.connectWaitHook();
        }
        if (n == -2) return "no answer to the hand-shake within 5 s";
        if (n <= 0) return "the connection was closed during the hand-shake";
        // Only the n bytes received are appended; the chunk is not NUL-terminated.
        buf->append(chunk, size_t(n));
    }
}

// The server's first frame: its version, then the time it accepted the connection (optional).
// False when the frame starts with no version.
bool parseServerHello(const char* body, size_t length, int* version, std::string* connectionTime) {
    const char* bodyEnd = body + length;
    const char* versionEnd = static_cast<const char*>(std::memchr(body, '\0', length));
    // The order matters: allDigits() may run only once a NUL is known to lie inside the body, or
    // it could read past the end. At most 9 digits are accepted, so the largest value, 999999999,
    // still fits the int that atoi returns.
    if (!versionEnd || !allDigits(body) || versionEnd - body > 9) return false;
    *version = std::atoi(body);
    const char* timeStart = versionEnd + 1;
    // For a body of "150", NUL, a time and NUL, timeStart is offset 4. If the version's NUL is the
    // last byte, timeStart equals bodyEnd and the time stays empty.
    if (timeStart < bodyEnd) {
        const char* timeEnd =
            static_cast<const char*>(std::memchr(timeStart, '\0', size_t(bodyEnd - timeStart)));
        // A time without its own terminator runs to the end of the body, never into bytes of the
        // next frame.
        connectionTime->assign(timeStart, timeEnd ? timeEnd : bodyEnd);
    }
    return true;
}

}  // namespace

// The pacer starts with the TWS limit as both rate and burst, so pacing is in force even if
// setMaxMessageRate() is never called.
EClientSocket::Impl::Impl()
    : pacer(twsapi::kTwsMaxMessageRate, twsapi::kTwsMaxMessageRate, twsapi_detail::steadyMicros) {}

// Ends traffic in both directions, which also wakes a thread blocked in a read on the socket.
// While a reader is attached the descriptor stays open: closing it would free its number for reuse
// while the reader may still be reading from it.
void EClientSocket::Impl::shutdownSocket() {
    connected = false;
    if (fd >= 0) ::shutdown(fd, SHUT_RDWR);
    if (!readerAttached) closeSocket();
}

// Empties the pacer and appends the tags to those not yet collected, so several drops in a row
// still leave the list oldest first.
void EClientSocket::Impl::dropQueued() {
    std::vector<twsapi_detail::RequestTag> dropped = pacer.clear();
    unsent.insert(unsent.end(), dropped.begin(), dropped.end());
}

// May be called repeatedly: with fd back at -1, a second call cannot close a descriptor that has
// since been given to something else.
void EClientSocket::Impl::closeSocket() {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

// The signal is the library's argument; the reader, not the client, wakes it.
EClientSocket::EClientSocket(EWrapper* wrapper, EReaderOSSignal* /*signal*/)
    : wrapper_(wrapper), impl_(new Impl) {
    Impl* impl = impl_.get();
    // The lambda captures the plain Impl pointer, which stays valid because the function is stored
    // in that same Impl. With neither a sink nor an open socket it returns false, which the
    // callers treat as a failed send.
    impl_->sendFn = [impl](const std::string& frame) {
        if (impl->sink) {
            impl->sink(frame.substr(twsapi_detail::kFrameHeaderSize));
            return true;
        }
        return impl->fd >= 0 && twsapi_detail::sendAll(impl->fd, frame.data(), frame.size());
    };
}

EClientSocket::~EClientSocket() {
    impl_->disconnectRequested = true;
    impl_->connected = false;
    impl_->closeSocket();
}

bool EClientSocket::eConnect(const char* host, int port, int clientId, bool extraAuth) {
    (void)extraAuth;  // no authentication step exists in the socket protocol this client speaks
    // An existing connection is kept and true is returned, even when the host, port or client id
    // asked for differ from those in use.
    if (isConnected()) {
        wrapper_->error(-1, ALREADY_CONNECTED, "Already connected.");
        return true;
    }
    Impl& m = *impl_;
    // startOver() closes the descriptor and clears the inbound buffer, so it must not run while a
    // reader is still attached to them.
    if (m.readerAttached) {
        wrapper_->error(-1, ALREADY_CONNECTED,
                        "The reader of the previous connection still runs; destroy it first.");
        return false;
    }
    startOver(m, (host && *host) ? host : "127.0.0.1", port, clientId);

    // Every failure closes the socket and reports one error; a connection that could not be made
    // says where, at which step, and what to check in TWS.
    const std::string where = m.host + ":" + std::to_string(port);
    // Only CONNECT_FAIL gets the address and the settings advice added; other codes, such as
    // UNSUPPORTED_VERSION, report their text unchanged. It returns false so that callers can write
    // "return fail(...)".
    auto fail = [&](int code, const std::string& why) {
        m.connected = false;
        m.closeSocket();
        wrapper_->error(-1, code,
                        code == CONNECT_FAIL ? "Couldn't connect to TWS at " + where + " (" + why +
                                                   ")." + settingsAdvice(port)
                                             : why);
        return false;
    };

    std::string err;
    m.fd = twsapi_detail::tcpConnect(m.host, port, kConnectTimeoutMs, &err);
    if (m.fd < 0) return fail(CONNECT_FAIL, err);
    const std::string hello = helloFrame();
    if (!twsapi_detail::sendAll(m.fd, hello.data(), hello.size()))
        return fail(CONNECT_FAIL, "the hand-shake could not be sent");

    std::string buf;
    twsapi_detail::SplitResult split;
    const std::string why = readServerHello(m, &buf, &split);
    if (!why.empty()) return fail(CONNECT_FAIL, why);
    int version = 0;
    std::string connectionTime;
    if (!parseServerHello(buf.data() + split.bodyOffset, split.bodyLength, &version,
                          &connectionTime))
        return fail(CONNECT_FAIL, "the answer to the hand-shake carries no server version");
    if (version < kMinServerVersion || version > kMaxServerVersion)
        return fail(UNSUPPORTED_VERSION, "Unsupported version: TWS at " + where +
                                             " speaks server version " + std::to_string(version) +
                                             "; this client speaks " +
                                             std::to_string(kMinServerVersion) + " to " +
                                             std::to_string(kMaxServerVersion) + ".");
    m.connectionTime = connectionTime;
    // Bytes read beyond the first frame already belong to the next message. If the hello took 30
    // of 50 bytes, the remaining 20 go to inbound; dropping them would leave the stream starting
    // in the middle of a frame.
    m.inbound.assign(buf, split.consumed, std::string::npos);
    m.serverVersion = version;
    m.connected = true;

    WireWriter start;
    twsapi_detail::encodeStartApi(start, clientId, m.optionalCapabilities);
    start.finish();
    // This message bypasses the queue so that it is the first after the hand-shake, but it is
    // still counted, or the requests after it could exceed the rate by one.
    m.pacer.recordUnpaced();
    if (!m.sendFn(start.frame()))
        return fail(CONNECT_FAIL, "the start of the API session could not be sent");
    // Called last, when the version is set and the API session start has been sent, so the handler
    // can already issue requests.
    wrapper_->connectAck();
    return true;
}

// Queued requests are not flushed; they move to the unsent list. No error is reported from here.
void EClientSocket::eDisconnect() {
    impl_->disconnectRequested = true;
    impl_->dropQueued();
    impl_->shutdownSocket();
}

bool EClientSocket::isConnected() const {
    return impl_->connected;
}
const std::string& EClientSocket::host() const {
    return impl_->host;
}
int EClientSocket::port() const {
    return impl_->port;
}
int EClientSocket::serverVersion() const {
    return impl_->serverVersion;
}
const std::string& EClientSocket::TwsConnectionTime() const {
    return impl_->connectionTime;
}

namespace {

// Every request: check the connection, encode, then send through the pacer.
struct Request {
    EWrapper* wrapper;
    EClientSocket::Impl* m;
    // The order, ticker or request id that error reports carry; -1 for requests without one.
    long id;
    WireWriter w;

    Request(EWrapper* wr, EClientSocket::Impl* impl, long reqId)
        : wrapper(wr), m(impl), id(reqId) {}

    bool ready() {
        if (m->connected) return true;
        wrapper->error(int(id), NOT_CONNECTED, "Not connected to TWS: request not sent.");
        return false;
    }
    bool refuse(int code, const std::string& text) {
        wrapper->error(int(id), code, text);
        return false;
    }
};

}  // namespace

// Sends through the pacer; a failed send closes the connection (the reader then reports it).
// False when the request was refused for its text; a failed send still counts as sent, since the
// connection is gone with it.
static bool submitRequest(EClientSocket::Impl* m, EWrapper* wrapper, const char* request, long id,
                          int failCode, WireWriter& w, bool paced) {
    // Checked before the frame is finished and before the pacer sees it, so a refused request uses
    // up none of the rate and leaves the connection open.
    if (w.badText()) {
        wrapper->error(int(id), failCode,
                       "A text field of the request holds a NUL character, which the TWS "
                       "protocol cannot carry: request not sent.");
        return false;
    }
    w.finish();
    if (!paced) m->pacer.recordUnpaced();
    // The tag keeps only the pointer to the request name. Callers pass string literals, so the
    // pointer stays valid for as long as the tag waits and after takeUnsentRequests() hands it
    // out.
    bool ok = paced ? m->pacer.submit(std::move(w.frame()), m->sendFn,
                                      twsapi_detail::RequestTag{request, id})
                    : m->sendFn(w.frame());
    if (!ok) {
        // The queue is dropped and the connected flag cleared before the error is reported, so a
        // handler that asks finds the client disconnected and the unsent requests ready to
        // collect.
        m->dropQueued();
        m->shutdownSocket();
        wrapper->error(-1, SOCKET_EXCEPTION, "Sending to TWS failed; the connection is closed.");
    }
    return true;
}

void EClientSocket::startApi() {
    Request r(wrapper_, impl_.get(), -1);
    if (!r.ready()) return;
    twsapi_detail::encodeStartApi(r.w, impl_->clientId, impl_->optionalCapabilities);
    // Never waits behind queued requests, but TWS counts it like any other message.
    submitRequest(impl_.get(), wrapper_, "startApi", -1, kNoTextFields, r.w, false);
}

// Defines a request without arguments. The method name is also turned into text for the tag, so
// reqPositions is listed as "reqPositions" if it is left unsent.
#define SIMPLE_REQUEST(fn, msg, version)                                                \
    bool EClientSocket::fn() {                                                          \
        Request r(wrapper_, impl_.get(), -1);                                           \
        if (!r.ready()) return false;                                                   \
        twsapi_detail::encodeSimple(r.w, twsapi_detail::msg, version);                  \
        return submitRequest(impl_.get(), wrapper_, #fn, -1, kNoTextFields, r.w, true); \
    }

SIMPLE_REQUEST(reqCurrentTime, kReqCurrentTime, 1)
SIMPLE_REQUEST(reqPositions, kReqPositions, 1)
SIMPLE_REQUEST(reqAllOpenOrders, kReqAllOpenOrders, 1)
#undef SIMPLE_REQUEST

bool EClientSocket::reqAutoOpenOrders(bool bAutoBind) {
    Request r(wrapper_, impl_.get(), -1);
    if (!r.ready()) return false;
    twsapi_detail::encodeReqAutoOpenOrders(r.w, bAutoBind);
    return submitRequest(impl_.get(), wrapper_, "reqAutoOpenOrders", -1, kNoTextFields, r.w, true);
}

bool EClientSocket::reqMarketDataType(int marketDataType) {
    Request r(wrapper_, impl_.get(), -1);
    if (!r.ready()) return false;
    twsapi_detail::encodeReqMarketDataType(r.w, marketDataType);
    return submitRequest(impl_.get(), wrapper_, "reqMarketDataType", -1, kNoTextFields, r.w, true);
}

bool EClientSocket::reqAccountUpdatesMulti(int reqId, const std::string& account,
                                           const std::string& modelCode, bool ledgerAndNLV) {
    Request r(wrapper_, impl_.get(), reqId);
    if (!r.ready()) return false;
    std::string err;
    // The encoder gets the negotiated version and returns false with a reason when it cannot
    // encode the request for it. The request is then refused before submitRequest(), so a partly
    // written frame is never sent.
    if (!twsapi_detail::encodeReqAccountUpdatesMulti(r.w, impl_->serverVersion, reqId, account,
                                                     modelCode, ledgerAndNLV, &err)) {
        return r.refuse(UPDATE_TWS, err);
    }
    return submitRequest(impl_.get(), wrapper_, "reqAccountUpdatesMulti", reqId, FAIL_SEND_ACCT,
                         r.w, true);
}

bool EClientSocket::reqCompletedOrders(bool apiOnly) {
    Request r(wrapper_, impl_.get(), -1);
    if (!r.ready()) return false;
    std::string err;
    if (!twsapi_detail::encodeReqCompletedOrders(r.w, impl_->serverVersion, apiOnly, &err)) {
        return r.refuse(UPDATE_TWS, err);
    }
    return submitRequest(impl_.get(), wrapper_, "reqCompletedOrders", -1, kNoTextFields, r.w, true);
}

bool EClientSocket::placeOrder(OrderId id, const Contract& contract, const Order& order) {
    Request r(wrapper_, impl_.get(), id);
    if (!r.ready()) return false;
    std::string err;
    // The order id serves both as a field of the message and as the id of the tag, which lets a
    // caller tell which orders never left after a lost connection.
    if (!twsapi_detail::encodePlaceOrder(r.w, impl_->serverVersion, id, contract, order, &err)) {
        return r.refuse(UPDATE_TWS, err);
    }
    return submitRequest(impl_.get(), wrapper_, "placeOrder", id, FAIL_SEND_ORDER, r.w, true);
}

bool EClientSocket::cancelOrder(OrderId id) {
    Request r(wrapper_, impl_.get(), id);
    if (!r.ready()) return false;
    twsapi_detail::encodeCancelOrder(r.w, id);
    return submitRequest(impl_.get(), wrapper_, "cancelOrder", id, kNoTextFields, r.w, true);
}

bool EClientSocket::reqExecutions(int reqId, const ExecutionFilter& filter) {
    Request r(wrapper_, impl_.get(), reqId);
    if (!r.ready()) return false;
    twsapi_detail::encodeReqExecutions(r.w, reqId, filter);
    return submitRequest(impl_.get(), wrapper_, "reqExecutions", reqId, FAIL_SEND_EXEC, r.w, true);
}

bool EClientSocket::reqMktData(TickerId id, const Contract& contract,
                               const std::string& genericTicks, bool snapshot,
                               bool regulatorySnaphsot, const TagValueListSPtr& mktDataOptions) {
    Request r(wrapper_, impl_.get(), id);
    if (!r.ready()) return false;
    std::string err;
    if (!twsapi_detail::encodeReqMktData(r.w, impl_->serverVersion, id, contract, genericTicks,
                                         snapshot, regulatorySnaphsot, mktDataOptions, &err)) {
        return r.refuse(UPDATE_TWS, err);
    }
    return submitRequest(impl_.get(), wrapper_, "reqMktData", id, FAIL_SEND_REQMKT, r.w, true);
}

bool EClientSocket::cancelMktData(TickerId id) {
    Request r(wrapper_, impl_.get(), id);
    if (!r.ready()) return false;
    twsapi_detail::encodeCancelMktData(r.w, id);
    return submitRequest(impl_.get(), wrapper_, "cancelMktData", id, kNoTextFields, r.w, true);
}

bool EClientSocket::requestFA(faDataType pFaDataType) {
    Request r(wrapper_, impl_.get(), -1);
    if (!r.ready()) return false;
    twsapi_detail::encodeRequestFa(r.w, pFaDataType);
    return submitRequest(impl_.get(), wrapper_, "requestFA", -1, kNoTextFields, r.w, true);
}

bool EClientSocket::replaceFA(int reqId, faDataType pFaDataType, const std::string& cxml) {
    Request r(wrapper_, impl_.get(), reqId);
    if (!r.ready()) return false;
    twsapi_detail::encodeReplaceFa(r.w, impl_->serverVersion, reqId, pFaDataType, cxml);
    // Replacing the profiles is the first step of placing an allocated batch.
    return submitRequest(impl_.get(), wrapper_, "replaceFA", reqId, FAIL_SEND_ORDER, r.w, true);
}

void EClientSocket::setMaxMessageRate(double messagesPerSecond, double burst) {
    impl_->pacer.configure(messagesPerSecond, burst);
}

long EClientSocket::nextPacedSendDueMs() {
    return impl_->pacer.dueMs();
}

void EClientSocket::sendPacedRequests() {
    Impl& m = *impl_;
    if (m.pacer.queued() == 0) return;
    // What was queued for a lost connection is moved to the unsent list, so it cannot go out on a
    // later one.
    if (!m.connected) {
        m.dropQueued();
        return;
    }
    if (!m.pacer.pump(m.sendFn)) {
        m.dropQueued();
        m.shutdownSocket();
        wrapper_->error(-1, SOCKET_EXCEPTION, "Sending to TWS failed; the connection is closed.");
    }
}

std::vector<EClientSocket::UnsentRequest> EClientSocket::takeUnsentRequests() {
    Impl& m = *impl_;
    // While connected, the queue is left alone because its requests may still go out; only those
    // already dropped are returned.
    if (!m.connected) m.dropQueued();
    std::vector<UnsentRequest> taken;
    taken.reserve(m.unsent.size());
    for (const twsapi_detail::RequestTag& tag : m.unsent) taken.push_back({tag.request, tag.id});
    // Clearing the list is what makes each request come out only once.
    m.unsent.clear();
    return taken;
}

void EClientSocket::setPacingObserver(PacingObserver observer) {
    impl_->pacer.setObserver(std::move(observer));
}

void EClientSocket::setConnectWaitHook(std::function<void()> hook) {
    impl_->connectWaitHook = std::move(hook);
}

// From here sendFn feeds the sink, and isConnected() is true without a socket. eConnect()
// therefore reports "Already connected." until eDisconnect() is called; a connection made after
// that removes the sink.
void EClientSocket::attachTestSink(int serverVersion, FrameSink sink) {
    impl_->closeSocket();
    impl_->serverVersion = serverVersion;
    impl_->sink = std::move(sink);
    impl_->disconnectRequested = false;
    impl_->connected = true;
}
