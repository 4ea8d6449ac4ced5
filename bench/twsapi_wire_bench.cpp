// The wire layer's own costs: encoding placeOrder, and tickPrice frames per second end to end
// (loopback socket, reader thread, queue, processMsgs, decoder). Not run by CTest.
//
//   build/<dir>/twsapi_wire_bench [ticks]
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "../tests/unit/twsapi_wire_wrapper.h"
#include "twsapi/client.h"
#include "twsapi/encoder.h"
#include "twsapi/reader.h"

namespace {

using Clock = std::chrono::steady_clock;

// Joins the fields with a NUL after each and puts the body's length in front as four big-endian
// bytes, not counting those four. The fields "1" and "6" give a body of 4 bytes and a frame of 8.
std::string frameOf(const std::initializer_list<const char*>& fields) {
    std::string body;
    for (const char* f : fields) {
        body += f;
        body += '\0';
    }
    uint32_t n = htonl(uint32_t(body.size()));
    return std::string(reinterpret_cast<const char*>(&n), 4) + body;
}

class CountingWrapper : public WireTestWrapper {
  public:
    // Both totals change inside processMsgs, which benchTicks calls on its own thread, so its loop
    // reads prices without a lock.
    long long prices = 0;
    double checksum = 0;
    void tickPrice(TickerId, TickType, double price, const TickAttrib&) override {
        ++prices;
        checksum += price;
    }
};

void benchEncode() {
    Contract c;
    c.symbol = "SPY";
    c.secType = "STK";
    c.exchange = "SMART";
    c.primaryExchange = "ARCA";
    c.currency = "USD";
    Order o;
    o.action = "BUY";
    o.totalQuantity = 10;
    o.orderType = "LMT";
    o.lmtPrice = 412.5;
    o.account = "DU123456";
    const int n = 1000000;
    size_t bytes = 0;
    std::string err;
    auto t = Clock::now();
    // The writer is built anew on each pass, so its set-up is part of the measured time. The order
    // id gains digits as i grows, so the printed frame size is an average, cut to whole bytes.
    for (int i = 0; i < n; ++i) {
        twsapi_detail::WireWriter w;
        twsapi_detail::encodePlaceOrder(w, 157, i, c, o, &err);
        w.finish();
        bytes += w.frame().size();
    }
    double ns = std::chrono::duration<double, std::nano>(Clock::now() - t).count() / n;
    std::printf("placeOrder encoding: %.0f ns per call (%zu bytes a frame)\n", ns, bytes / n);
}

void benchTicks(long ticks) {
    int lfd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(lfd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(lfd, 1);
    // The port was left at zero for the system to choose, so it must be read back here before the
    // client can connect.
    socklen_t len = sizeof a;
    ::getsockname(lfd, reinterpret_cast<sockaddr*>(&a), &len);
    // Plays the server in the order the client expects: take its greeting, answer with version and
    // time, take the start request, then stream ticks.
    std::thread peer([lfd, ticks] {
        int fd = ::accept(lfd, nullptr, nullptr);
        char hello[17];
        ::recv(fd, hello, sizeof hello, MSG_WAITALL);
        std::string first = frameOf({"157", "20240102 10:11:12 EST"});
        ::send(fd, first.data(), first.size(), MSG_NOSIGNAL);
        char startApi[64];
        ::recv(fd, startApi, sizeof startApi, 0);
        std::string batch;
        const std::string tick = frameOf({"1", "6", "11", "2", "412.75", "200", "0"});
        for (int i = 0; i < 1000; ++i) batch += tick;
        // Whole batches are sent, so a request for 1500 ticks sends 2000 and the printed count can
        // exceed the argument.
        for (long sent = 0; sent < ticks; sent += 1000)
            if (::send(fd, batch.data(), batch.size(), MSG_NOSIGNAL) < 0) break;
        ::shutdown(fd, SHUT_RDWR);
        ::close(fd);
    });
    CountingWrapper w;
    EReaderOSSignal signal(100);
    EClientSocket client(&w, &signal);
    if (!client.eConnect("", ntohs(a.sin_port), 0, false)) {
        std::printf("connect failed\n");
        peer.join();
        return;
    }
    EReader reader(&client, &signal);
    // The clock starts after the hand-shake, so connecting is not part of the rate.
    auto t = Clock::now();
    reader.start();
    while (w.prices < ticks && client.isConnected()) {
        signal.waitForSignal();
        reader.processMsgs();
    }
    // The loop also ends when the peer disconnects, and frames may still be queued then; this call
    // decodes them before the time is taken.
    reader.processMsgs();
    double s = std::chrono::duration<double>(Clock::now() - t).count();
    std::printf(
        "tickPrice over loopback through processMsgs: %lld frames in %.3f s = %.2f M frames/s\n",
        w.prices, s, double(w.prices) / s / 1e6);
    peer.join();
    ::close(lfd);
}

}  // namespace

int main(int argc, char** argv) {
    long ticks = argc > 1 ? std::atol(argv[1]) : 2000000;
    benchEncode();
    benchTicks(ticks);
    return 0;
}
