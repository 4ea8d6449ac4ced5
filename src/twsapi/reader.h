// EReader: a thread that reads the socket, splits it into frames and queues them, then issues the
// signal. processMsgs() decodes the queued frames on the calling thread and calls the EWrapper.
// The reader thread never calls program code: a closed connection is delivered from processMsgs()
// too (connectionClosed).
#pragma once

#include <memory>

#include "twsapi/client.h"
#include "twsapi/signal.h"

class EReader {
public:
    EReader(EClientSocket* client, EReaderOSSignal* signal);
    // Stops the thread: disconnects the client and joins the reader thread.
    ~EReader();

    EReader(const EReader&) = delete;
    EReader& operator=(const EReader&) = delete;

    void start();
    void processMsgs();

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};
