// The client against a scripted peer on 127.0.0.1: hand-shake, reader thread, closing, bad
// framing and refused connections.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "twsapi/client.h"
#include "twsapi/reader.h"
#include "twsapi_wire_wrapper.h"

namespace {

// Builds one message as it travels: a 4-byte length in network byte order, then the fields, each
// ended by a zero byte. The length covers the body only, so {"9", "1", "3"} gives 6 followed by 6
// bytes.
std::string frameOf(const std::vector<std::string>& fields) {
    std::string body;
    for (const std::string& f : fields) body += f + '\0';
    uint32_t n = htonl(uint32_t(body.size()));
    return std::string(reinterpret_cast<const char*>(&n), 4) + body;
}

// A length with no body behind it, for announcing a size that is never delivered.
std::string rawPrefix(uint32_t length) {
    uint32_t n = htonl(length);
    return std::string(reinterpret_cast<const char*>(&n), 4);
}

// A listening socket on 127.0.0.1 and a thread that runs a script against the one client.
class Peer {
  public:
    using Script = std::function<void(Peer&)>;

    explicit Peer(Script script) {
        listenFd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // Port 0 lets the system pick a free port, which getsockname reads back below, so tests
        // running side by side do not collide.
        a.sin_port = 0;
        EXPECT_EQ(0, ::bind(listenFd_, reinterpret_cast<sockaddr*>(&a), sizeof a));
        EXPECT_EQ(0, ::listen(listenFd_, 1));
        socklen_t len = sizeof a;
        ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&a), &len);
        port_ = ntohs(a.sin_port);
        // The socket is already listening before the thread starts, so a client may connect as
        // soon as the constructor returns, even before accept runs. The script is captured by
        // value because the parameter is gone by the time it is called.
        thread_ = std::thread([this, script] {
            fd_ = ::accept(listenFd_, nullptr, nullptr);
            // accept fails when join shuts the listener down before a client has come; the script
            // is then skipped.
            if (fd_ >= 0) script(*this);
        });
    }
    ~Peer() { join(); }

    // Waits for the script to end; hello and startApi may be read afterwards.
    void join() {
        // Makes a second call harmless: a test may join early to read the results, and the
        // destructor joins again.
        if (!thread_.joinable()) return;
        ::shutdown(listenFd_, SHUT_RDWR);
        // The descriptors are closed only after the thread has ended, so the script never works on
        // a closed one.
        thread_.join();
        if (fd_ >= 0) ::close(fd_);
        ::close(listenFd_);
    }

    int port() const { return port_; }

    // Reads exactly n bytes (or fewer if the client closes).
    std::string read(size_t n) {
        std::string out;
        char buf[4096];
        while (out.size() < n) {
            // TCP may deliver fewer bytes than asked for, hence the loop. Asking for no more than
            // the missing part leaves the start of the next frame in the socket.
            ssize_t r = ::recv(fd_, buf, std::min(sizeof buf, n - out.size()), 0);
            if (r <= 0) break;
            out.append(buf, size_t(r));
        }
        return out;
    }
    // 17 bytes: "API" with its zero byte (4), the length prefix (4) and "v100..157" (9).
    std::string readHello() { return read(4 + 4 + 9); }
    std::vector<std::string> readFrame() {
        std::string p = read(4);
        // Fewer than 4 bytes mean that the client closed; the empty list says so without waiting
        // for a body.
        if (p.size() < 4) return {};
        uint32_t n;
        std::memcpy(&n, p.data(), 4);
        std::string body = read(ntohl(n));
        std::vector<std::string> fields;
        size_t start = 0;
        for (size_t i = 0; i < body.size(); ++i)
            if (body[i] == '\0') {
                // Empty fields are kept, as the last one of the start message needs. Bytes after
                // the last zero byte are dropped.
                fields.push_back(body.substr(start, i - start));
                start = i + 1;
            }
        return fields;
    }
    // MSG_NOSIGNAL makes a write to a client that has gone fail with an error instead of ending
    // the test process with SIGPIPE.
    void write(const std::string& bytes) { ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL); }
    // Shuts the connection down but keeps the descriptor open, so that the script can go on using
    // it and join closes it once.
    void close() { ::shutdown(fd_, SHUT_RDWR); }
    // Blocks until the client closes its end (bounded by the client's own behaviour in tests).
    void waitForClientClose() {
        char c;
        while (::recv(fd_, &c, 1, 0) > 0) {
        }
    }

    std::string hello;
    std::vector<std::string> startApi;

  private:
    int listenFd_ = -1;
    int fd_ = -1;
    int port_ = 0;
    std::thread thread_;
};

// Records where connectionClosed ran.
class ThreadCheckingWrapper : public WireTestWrapper {
  public:
    std::thread::id closedOn;
    void connectionClosed() override {
        closedOn = std::this_thread::get_id();
        // The base class still has to record the call, because pumpUntilClosed looks for it in
        // calls.
        WireTestWrapper::connectionClosed();
    }
};

// Pumps as the session does, until connectionClosed or 5 s.
void pumpUntilClosed(EReader& reader, EReaderOSSignal& signal, WireTestWrapper& w) {
    // The steady clock is not affected by changes of the system time, so the limit really is 5 s.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    auto closed = [&] {
        for (const std::string& c : w.calls)
            if (c == "connectionClosed") return true;
        return false;
    };
    while (!closed() && std::chrono::steady_clock::now() < deadline) {
        signal.waitForSignal();
        reader.processMsgs();
    }
    // A fatal failure inside a helper leaves only the helper; the calling test carries on with its
    // own checks.
    ASSERT_TRUE(closed()) << "connectionClosed did not arrive within 5 s";
}

// Counts by prefix, so that a test can fix the error code and leave the wording of the message
// open.
size_t countOf(const std::vector<std::string>& calls, const std::string& prefix) {
    size_t n = 0;
    for (const std::string& c : calls)
        if (c.compare(0, prefix.size(), prefix) == 0) ++n;
    return n;
}

// The explicit length is needed because the text holds zero bytes; without it the string would end
// after "API". \x09 is the length of the nine characters that follow it.
const std::string kVendorHello("API\0\0\0\0\x09v100..157", 17);

TEST(Connect, HandshakeReaderAndPeerClose) {
    Peer peer([](Peer& p) {
        p.hello = p.readHello();
        // The server's first frame and the first two messages in one write: the reader must
        // find the two that arrived with the hand-shake.
        p.write(frameOf({"157", "20240102 10:11:12 EST"}) + frameOf({"9", "1", "1"}) +
                frameOf({"15", "1", "DU111111,DU222222"}));
        // Reading the start message before closing makes sure that the hand-shake is complete, so
        // the close reaches the reader and not eConnect.
        p.startApi = p.readFrame();
        p.close();
    });
    ThreadCheckingWrapper w;
    EReaderOSSignal signal(100);
    EClientSocket client(&w, &signal);
    ASSERT_TRUE(client.eConnect("", peer.port(), 0, false));
    ASSERT_EQ((std::vector<std::string>{"connectAck"}), w.calls);
    EXPECT_EQ("127.0.0.1", client.host());
    EXPECT_EQ(157, client.serverVersion());
    EXPECT_EQ("20240102 10:11:12 EST", client.TwsConnectionTime());
    EXPECT_TRUE(client.isConnected());
    {
        // The inner block destroys the reader while its client and signal are still alive.
        EReader reader(&client, &signal);
        reader.start();
        pumpUntilClosed(reader, signal, w);
        EXPECT_FALSE(client.isConnected());
        // The callback must run on the thread that pumps, not on the reader's own, so that the
        // session needs no locking in its callbacks.
        EXPECT_EQ(std::this_thread::get_id(), w.closedOn);
        // A second pump must not report the close again.
        reader.processMsgs();
    }
    peer.join();
    // The script thread writes hello and startApi, so they may be compared only after join.
    EXPECT_EQ(kVendorHello, peer.hello);
    EXPECT_EQ((std::vector<std::string>{"71", "2", "0", ""}), peer.startApi);
    EXPECT_EQ((std::vector<std::string>{"connectAck", "nextValidId 1",
                                        "managedAccounts DU111111,DU222222", "connectionClosed"}),
              w.calls);
}

TEST(Connect, UnsupportedServerVersions) {
    // The nearest versions outside the supported range of 100 to 157, one on each side.
    for (const char* version : {"99", "158"}) {
        SCOPED_TRACE(version);
        Peer peer([version](Peer& p) {
            p.readHello();
            p.write(frameOf({version, "20240102 10:11:12 EST"}));
            p.waitForClientClose();
        });
        WireTestWrapper w;
        EReaderOSSignal signal(100);
        EClientSocket client(&w, &signal);
        EXPECT_FALSE(client.eConnect("127.0.0.1", peer.port(), 0, false));
        EXPECT_FALSE(client.isConnected());
        ASSERT_EQ(1u, w.calls.size());
        EXPECT_EQ(
            "error -1 506 Unsupported version: TWS at 127.0.0.1:" + std::to_string(peer.port()) +
                " speaks server version " + version + "; this client speaks 100 to 157.",
            w.calls[0]);
    }
}

// The text of a connection that could not be made: where, at which step, and what to check.
std::string connectFailure(int port, const std::string& why) {
    return "error -1 502 Couldn't connect to TWS at 127.0.0.1:" + std::to_string(port) + " (" +
           why +
           "). Check that TWS or IB Gateway is running, that \"Enable ActiveX and Socket "
           "Clients\" is ticked in its API settings, and that its socket port is " +
           std::to_string(port) + ".";
}

TEST(Connect, NothingListening) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Binding reserves a port that was free a moment ago; its number is kept in a for the
    // connection attempt.
    ASSERT_EQ(0, ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a));
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    ::close(fd);  // the port is now free and nothing listens on it

    WireTestWrapper w;
    EReaderOSSignal signal(100);
    EClientSocket client(&w, &signal);
    EXPECT_FALSE(client.eConnect("", ntohs(a.sin_port), 0, false));
    EXPECT_FALSE(client.isConnected());
    ASSERT_EQ(1u, w.calls.size());
    EXPECT_EQ(connectFailure(ntohs(a.sin_port), "Connection refused"), w.calls[0]);
}

TEST(Connect, HandshakeAnswersThatFail) {
    struct Case {
        const char* name;
        std::string answer;
        bool closeAfter;
        const char* why;
    };
    const Case kCases[] = {
        {"closed before answering", "", true, "the connection was closed during the hand-shake"},
        {"no version number", frameOf({"abc", "x"}), false,
         "the answer to the hand-shake carries no server version"},
        {"impossible length", rawPrefix(17u * 1024u * 1024u), false,
         "the answer to the hand-shake is not TWS API framing"},
        {"silent peer (5 s)", "", false, "no answer to the hand-shake within 5 s"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        // Capturing the row by reference works because the peer is destroyed, and its thread
        // joined, before the loop moves on. Declared first, it is destroyed last, after the client
        // whose closing the script waits for.
        Peer peer([&c](Peer& p) {
            p.readHello();
            if (!c.answer.empty()) p.write(c.answer);
            if (c.closeAfter) p.close();
            p.waitForClientClose();
        });
        WireTestWrapper w;
        EReaderOSSignal signal(100);
        EClientSocket client(&w, &signal);
        EXPECT_FALSE(client.eConnect("", peer.port(), 0, false));
        EXPECT_FALSE(client.isConnected());
        // Comparing the whole list shows that a failed hand-shake reports one error and neither
        // connectAck nor connectionClosed.
        EXPECT_EQ((std::vector<std::string>{connectFailure(peer.port(), c.why)}), w.calls);
    }
}

TEST(Connect, ImpossibleLengthClosesWithAnError) {
    Peer peer([](Peer& p) {
        p.readHello();
        p.write(frameOf({"157", "t"}));
        p.readFrame();
        // One write holds a good message, then a length of 17 MiB. The good one must still be
        // delivered before the stream is given up, since nothing after a bad length can be split
        // into messages.
        p.write(frameOf({"9", "1", "7"}) + rawPrefix(17u * 1024u * 1024u) + "garbage");
        p.waitForClientClose();
    });
    WireTestWrapper w;
    EReaderOSSignal signal(100);
    EClientSocket client(&w, &signal);
    ASSERT_TRUE(client.eConnect("", peer.port(), 0, false));
    EReader reader(&client, &signal);
    reader.start();
    pumpUntilClosed(reader, signal, w);
    EXPECT_FALSE(client.isConnected());
    // The expected order is connectAck, nextValidId 7, the framing error, connectionClosed. The
    // size check protects the indexing below.
    ASSERT_EQ(4u, w.calls.size());
    EXPECT_EQ("nextValidId 7", w.calls[1]);
    EXPECT_EQ("error -1 507 ", w.calls[2].substr(0, 13));
    EXPECT_EQ("connectionClosed", w.calls[3]);
}

TEST(Connect, UnknownIdsReportedOncePerId) {
    Peer peer([](Peer& p) {
        p.readHello();
        p.write(frameOf({"157", "t"}));
        p.readFrame();
        p.write(frameOf({"9999", "1", "x"}) + frameOf({"9999", "1", "y"}) + frameOf({"9998", "1"}) +
                frameOf({"9", "1", "3"}));
        p.close();
    });
    WireTestWrapper w;
    EReaderOSSignal signal(100);
    EClientSocket client(&w, &signal);
    ASSERT_TRUE(client.eConnect("", peer.port(), 0, false));
    EReader reader(&client, &signal);
    reader.start();
    pumpUntilClosed(reader, signal, w);
    // Three messages but two different ids: 9999 is reported once although it comes twice, and
    // 9998 once.
    EXPECT_EQ(2u, countOf(w.calls, "error -1 505 "));
    // The known message behind the unknown ones still arrives, so skipping them keeps the stream
    // in step.
    EXPECT_EQ(1u, countOf(w.calls, "nextValidId 3"));
}

// Our own disconnect is not a lost connection: no connectionClosed, and the reader stops.
TEST(Connect, OwnDisconnectIsQuiet) {
    Peer peer([](Peer& p) {
        p.readHello();
        p.write(frameOf({"157", "t"}));
        p.readFrame();
        p.waitForClientClose();
    });
    WireTestWrapper w;
    EReaderOSSignal signal(100);
    EClientSocket client(&w, &signal);
    ASSERT_TRUE(client.eConnect("", peer.port(), 0, false));
    EReader reader(&client, &signal);
    reader.start();
    client.eDisconnect();
    EXPECT_FALSE(client.isConnected());
    // Pumps a few times so that a close reported late by the reader would still show up in calls.
    for (int i = 0; i < 3; ++i) {
        signal.waitForSignal();
        reader.processMsgs();
    }
    EXPECT_EQ(0u, countOf(w.calls, "connectionClosed"));
    client.reqCurrentTime();
    // After the disconnect a request is answered with an error through the wrapper instead of
    // being sent.
    EXPECT_EQ(1u, countOf(w.calls, "error -1 504 "));
}

// Without a reader a vanished peer shows at the next sends: the client closes itself.
TEST(Connect, SendFailureCloses) {
    Peer peer([](Peer& p) {
        p.readHello();
        p.write(frameOf({"157", "t"}));
        p.readFrame();
        p.close();
    });
    WireTestWrapper w;
    EReaderOSSignal signal(100);
    EClientSocket client(&w, &signal);
    client.setMaxMessageRate(0, 0);
    ASSERT_TRUE(client.eConnect("", peer.port(), 0, false));
    // The first send after the peer has closed can still succeed, because the system accepts the
    // bytes before it learns of the loss. The loop therefore repeats for up to 200 rounds of 5 ms,
    // about one second.
    for (int i = 0; i < 200 && client.isConnected(); ++i) {
        client.reqCurrentTime();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_FALSE(client.isConnected());
    // The loss is reported once, by the send that failed; the loop ends as soon as the client is
    // no longer connected.
    EXPECT_EQ(1u, countOf(w.calls, "error -1 509 "));
}

}  // namespace
