/*
 * Opens TCP connections with a bounded wait and moves raw bytes over them, without looking at
 * their content. tcpConnect resolves the host and tries its addresses through connectOne, which
 * hands back a blocking descriptor with a send timeout. sendAll relies on that timeout to give up
 * on a stalled peer, while recvWithin bounds its own wait with poll. No state is kept between
 * calls: the caller owns the descriptor and must close it.
 */
#include "twsapi/socket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

namespace twsapi_detail {

namespace {

// A peer that stops reading must not block the main loop for ever: a send that cannot complete in
// this time fails, and the connection is dropped.
const int kSendTimeoutMs = 5000;

// Connects in non-blocking mode so that poll can bound the wait, then restores blocking mode. Each
// failure path closes the descriptor it opened.
int connectOne(const struct addrinfo* ai, int timeoutMs, std::string* err) {
    int fd = ::socket(ai->ai_family, ai->ai_socktype | SOCK_CLOEXEC, ai->ai_protocol);
    if (fd < 0) {
        *err = std::strerror(errno);
        return -1;
    }
    int flags = ::fcntl(fd, F_GETFL, 0);
    ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
    int rc = ::connect(fd, ai->ai_addr, ai->ai_addrlen);
    if (rc < 0 && errno == EINPROGRESS) {
        struct pollfd p = {fd, POLLOUT, 0};
        int n;
        do {
            n = ::poll(&p, 1, timeoutMs);
        } while (n < 0 && errno == EINTR);
        if (n == 0) {
            *err = "timed out";
            ::close(fd);
            return -1;
        }
        // A failed attempt also ends the poll, so SO_ERROR is what tells success from refusal.
        int soerr = 0;
        socklen_t len = sizeof soerr;
        if (n < 0 || ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &soerr, &len) < 0) soerr = errno;
        if (soerr != 0) {
            *err = std::strerror(soerr);
            ::close(fd);
            return -1;
        }
    } else if (rc < 0) {
        *err = std::strerror(errno);
        ::close(fd);
        return -1;
    }
    ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    struct timeval tv;
    // 5000 ms becomes 5 s and 0 us; 5250 would become 5 s and 250000 us.
    tv.tv_sec = kSendTimeoutMs / 1000;
    tv.tv_usec = (kSendTimeoutMs % 1000) * 1000;
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    return fd;
}

}  // namespace

// The timeout applies to each address: three silent ones at 2000 ms take about 6 s. Judge success
// by the result, since err may keep the text of an earlier failed address.
int tcpConnect(const std::string& host, int port, int timeoutMs, std::string* err) {
    if (port <= 0 || port > 65535) {
        *err = "invalid port";
        return -1;
    }
    struct addrinfo hints;
    std::memset(&hints, 0, sizeof hints);
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICSERV;
    struct addrinfo* list = nullptr;
    std::string service = std::to_string(port);
    int rc = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &list);
    if (rc != 0) {
        *err = ::gai_strerror(rc);
        return -1;
    }
    int fd = -1;
    for (struct addrinfo* ai = list; ai && fd < 0; ai = ai->ai_next)
        fd = connectOne(ai, timeoutMs, err);
    ::freeaddrinfo(list);
    return fd;
}

// On false, part of the data may already be sent, so the stream can end mid-message and must not
// be reused.
bool sendAll(int fd, const char* data, size_t size) {
    while (size > 0) {
        ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data += n;
        size -= size_t(n);
    }
    return true;
}

// Returns the bytes read, 0 when the peer closed, -1 on an error and -2 on a timeout. The deadline
// is fixed once, so interruptions do not extend the wait.
long recvWithin(int fd, char* data, size_t size, int timeoutMs) {
    struct pollfd p = {fd, POLLIN, 0};
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                        deadline - std::chrono::steady_clock::now())
                        .count();
        // A passed deadline still polls once with 0, which picks up data already waiting.
        if (left < 0) left = 0;
        int n = ::poll(&p, 1, int(left));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return -1;
        if (n == 0) return -2;
        ssize_t r = ::recv(fd, data, size, 0);
        if (r < 0 && errno == EINTR) continue;
        return long(r);
    }
}

}  // namespace twsapi_detail
