#include "twsapi/reader.h"

#include <sys/socket.h>

#include <cerrno>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "twsapi/client_impl.h"
#include "twsapi/decoder.h"
#include "twsapi/framing.h"

namespace {

// The buffer of one connection. A read fills what is free of it; a frame larger than it grows it
// for that frame only.
const size_t kBufferSize = 256 * 1024;
// A turn of processMsgs() without a bound of its own.
const size_t kDefaultTurnFrames = 2048;

}  // namespace

struct EReader::Impl {
    EClientSocket* client;
    EReaderOSSignal* signal;
    bool started = false;

    // Unread bytes are buffer[begin, end).
    std::vector<char> buffer;
    size_t begin = 0;
    size_t end = 0;

    bool closed = false;  // the connection ended; nothing more is read
    std::set<std::string> unknownIdsReported;

    void decode(const char* body, size_t length);
    // Makes room behind `end` for at least `needed` more bytes.
    void makeRoom(size_t needed);
    void close(int code, const std::string& text);
};

void EReader::Impl::decode(const char* body, size_t length) {
    EWrapper* wrapper = client->getWrapper();
    std::string what;
    twsapi_detail::DecodeResult r =
        twsapi_detail::decodeFrame(body, length, client->serverVersion(), wrapper, &what);
    if (r == twsapi_detail::DecodeResult::BadMessage) {
        wrapper->error(-1, BAD_MESSAGE, "Bad message from TWS, dropped: " + what);
    } else if (r == twsapi_detail::DecodeResult::UnknownId) {
        if (unknownIdsReported.insert(what).second)
            wrapper->error(-1, UNKNOWN_ID,
                           "TWS sent messages of unknown id " + what + "; they are skipped.");
    }
}

void EReader::Impl::makeRoom(size_t needed) {
    if (begin > 0) {
        std::memmove(buffer.data(), buffer.data() + begin, end - begin);
        end -= begin;
        begin = 0;
    }
    const size_t wanted = end + needed > kBufferSize ? end + needed : kBufferSize;
    if (buffer.size() < wanted) {
        buffer.resize(wanted);
    } else if (buffer.size() > kBufferSize && wanted == kBufferSize) {
        // The large frame is gone: give its memory back.
        std::vector<char>(buffer.begin(), buffer.begin() + kBufferSize).swap(buffer);
    }
}

void EReader::Impl::close(int code, const std::string& text) {
    EClientSocket::Impl* m = client->impl();
    closed = true;
    signal->watch(-1);
    m->connected = false;
    // Our own disconnect is not a lost connection.
    if (m->disconnectRequested) return;
    EWrapper* wrapper = client->getWrapper();
    if (code) wrapper->error(-1, code, text);
    wrapper->connectionClosed();
}

EReader::EReader(EClientSocket* client, EReaderOSSignal* signal) : impl_(new Impl) {
    impl_->client = client;
    impl_->signal = signal;
}

EReader::~EReader() {
    if (!impl_->started) return;
    impl_->signal->watch(-1);
    impl_->client->eDisconnect();
    EClientSocket::Impl* m = impl_->client->impl();
    m->readerAttached = false;
    m->closeSocket();
}

void EReader::start() {
    EClientSocket::Impl* m = impl_->client->impl();
    if (impl_->started || m->fd < 0 || !m->connected) return;
    impl_->started = true;
    m->readerAttached = true;
    impl_->buffer.resize(kBufferSize > m->inbound.size() ? kBufferSize : m->inbound.size());
    std::memcpy(impl_->buffer.data(), m->inbound.data(), m->inbound.size());
    impl_->end = m->inbound.size();
    m->inbound.clear();
    m->inbound.shrink_to_fit();
    impl_->signal->watch(m->fd);
    // Frames that came with the hand-shake are already here: the first wait must not sit on them.
    if (impl_->end > 0) impl_->signal->issueSignal();
}

size_t EReader::processMsgs() {
    return processMsgs(kDefaultTurnFrames);
}

size_t EReader::processMsgs(size_t maxFrames) {
    Impl& r = *impl_;
    if (!r.started) return 0;
    EClientSocket::Impl* m = r.client->impl();
    size_t handled = 0;
    while (!r.closed) {
        twsapi_detail::SplitResult s =
            twsapi_detail::splitFrame(r.buffer.data() + r.begin, r.end - r.begin);
        if (s.result == twsapi_detail::Split::Frame) {
            if (handled == maxFrames) {
                r.signal->issueSignal();
                break;
            }
            const char* body = r.buffer.data() + r.begin + s.bodyOffset;
            r.begin += s.consumed;
            ++handled;
            r.decode(body, s.bodyLength);
            continue;
        }
        if (s.result == twsapi_detail::Split::Impossible) {
            ::shutdown(m->fd, SHUT_RDWR);
            r.close(BAD_LENGTH, "TWS sent a message length of " + std::to_string(s.declaredLength) +
                                    " bytes, which cannot be right; the connection is closed.");
            break;
        }
        // No whole frame left: read what TWS has sent, without waiting. After our own
        // disconnect nothing more is read.
        if (m->disconnectRequested) {
            r.close(0, std::string());
            break;
        }
        const size_t missing = s.declaredLength ? twsapi_detail::kFrameHeaderSize +
                                                      s.declaredLength - (r.end - r.begin)
                                                : twsapi_detail::kFrameHeaderSize;
        r.makeRoom(missing);
        ssize_t n = ::recv(m->fd, r.buffer.data() + r.end, r.buffer.size() - r.end, MSG_DONTWAIT);
        if (n > 0) {
            r.end += static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
        if (n == 0) {
            r.close(0, std::string());
        } else {
            r.close(SOCKET_EXCEPTION, std::string("Reading from TWS failed (") +
                                          std::strerror(errno) + "); the connection is closed.");
        }
        break;
    }
    return handled;
}

size_t EReader::processMsgsAfterClose(size_t maxFrames) {
    Impl& r = *impl_;
    if (!r.started || r.closed) return 0;
    const size_t handled = processMsgs(maxFrames);
    // Nothing more to read, and no end seen: the socket was shut down from this side.
    if (handled < maxFrames && !r.closed) r.close(0, std::string());
    return handled;
}
