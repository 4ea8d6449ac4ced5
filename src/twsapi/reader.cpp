#include "twsapi/reader.h"

#include <sys/socket.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <deque>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include "twsapi/client_impl.h"
#include "twsapi/decoder.h"
#include "twsapi/framing.h"

namespace {

const size_t kReadChunk = 64 * 1024;

}  // namespace

struct EReader::Impl {
    EClientSocket* client;
    EReaderOSSignal* signal;
    std::thread thread;

    // State below is protected by mutex. The reader thread appends; processMsgs takes.
    std::mutex mutex;
    std::deque<std::string> frames;
    bool closed = false;  // the reader thread has stopped because the connection ended
    int closeCode = 0;    // non-zero: report this error before connectionClosed
    std::string closeText;

    // Main thread only.
    bool closedDelivered = false;
    std::set<std::string> unknownIdsReported;

    void run();
    void finish(int code, const std::string& text);
};

void EReader::Impl::finish(int code, const std::string& text) {
    EClientSocket::Impl* m = client->impl();
    bool quiet = m->disconnectRequested;
    m->connected = false;
    {
        std::lock_guard<std::mutex> lock(mutex);
        closed = !quiet;
        closeCode = quiet ? 0 : code;
        closeText = text;
    }
    signal->issueSignal();
}

void EReader::Impl::run() {
    EClientSocket::Impl* m = client->impl();
    // The descriptor stays open until this thread has been joined (see ~EReader).
    const int fd = m->fd;
    std::string buf;
    buf.swap(m->inbound);
    std::unique_ptr<char[]> chunk(new char[kReadChunk]);
    for (;;) {
        // Split everything already buffered, then read more.
        size_t offset = 0;
        bool pushed = false;
        for (;;) {
            twsapi_detail::SplitResult s =
                twsapi_detail::splitFrame(buf.data() + offset, buf.size() - offset);
            if (s.result == twsapi_detail::Split::NeedMore) break;
            if (s.result == twsapi_detail::Split::Impossible) {
                ::shutdown(fd, SHUT_RDWR);
                finish(BAD_LENGTH, "TWS sent a message length of " +
                                       std::to_string(s.declaredLength) +
                                       " bytes, which cannot be right; the connection is closed.");
                return;
            }
            std::string frame(buf, offset + s.bodyOffset, s.bodyLength);
            offset += s.consumed;
            std::lock_guard<std::mutex> lock(mutex);
            frames.push_back(std::move(frame));
            pushed = true;
        }
        if (offset) buf.erase(0, offset);
        if (pushed) signal->issueSignal();

        ssize_t n;
        do {
            n = ::recv(fd, chunk.get(), kReadChunk, 0);
        } while (n < 0 && errno == EINTR);
        if (n == 0) {
            finish(0, std::string());
            return;
        }
        if (n < 0) {
            finish(SOCKET_EXCEPTION, std::string("Reading from TWS failed (") +
                                         std::strerror(errno) + "); the connection is closed.");
            return;
        }
        buf.append(chunk.get(), size_t(n));
    }
}

EReader::EReader(EClientSocket* client, EReaderOSSignal* signal) : impl_(new Impl) {
    impl_->client = client;
    impl_->signal = signal;
}

EReader::~EReader() {
    if (impl_->thread.joinable()) {
        impl_->client->eDisconnect();
        impl_->thread.join();
        EClientSocket::Impl* m = impl_->client->impl();
        m->readerAttached = false;
        m->closeSocket();
    }
}

void EReader::start() {
    EClientSocket::Impl* m = impl_->client->impl();
    if (impl_->thread.joinable() || m->fd < 0 || !m->connected) return;
    m->readerAttached = true;
    impl_->thread = std::thread([this] { impl_->run(); });
}

void EReader::processMsgs() {
    std::deque<std::string> batch;
    bool closed;
    int closeCode;
    std::string closeText;
    {
        std::lock_guard<std::mutex> lock(impl_->mutex);
        batch.swap(impl_->frames);
        closed = impl_->closed;
        closeCode = impl_->closeCode;
        closeText = impl_->closeText;
    }
    EClientSocket* client = impl_->client;
    EWrapper* wrapper = client->getWrapper();
    int serverVersion = client->serverVersion();
    std::string what;
    for (const std::string& frame : batch) {
        what.clear();
        twsapi_detail::DecodeResult r =
            twsapi_detail::decodeFrame(frame.data(), frame.size(), serverVersion, wrapper, &what);
        if (r == twsapi_detail::DecodeResult::BadMessage) {
            wrapper->error(-1, BAD_MESSAGE, "Bad message from TWS, dropped: " + what);
        } else if (r == twsapi_detail::DecodeResult::UnknownId) {
            if (impl_->unknownIdsReported.insert(what).second)
                wrapper->error(-1, UNKNOWN_ID,
                               "TWS sent messages of unknown id " + what + "; they are skipped.");
        }
    }
    if (closed && !impl_->closedDelivered) {
        impl_->closedDelivered = true;
        if (closeCode) wrapper->error(-1, closeCode, closeText);
        wrapper->connectionClosed();
    }
}
