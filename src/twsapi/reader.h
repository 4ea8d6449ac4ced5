// EReader: reads the TWS socket on the thread that calls processMsgs(), into one buffer per
// connection, splits it into frames in place and decodes each frame from that buffer, with no copy
// and no allocation per frame. A closed connection is delivered from processMsgs() too
// (connectionClosed), after every frame read before it.
//
// The socket is read only when no whole frame is left in the buffer, so a burst from TWS waits in
// the kernel (and TCP holds the sender back) instead of in memory: the buffer stays at its size
// whatever the burst, growing only for a single frame larger than it.
#pragma once

#include <cstddef>
#include <memory>

#include "twsapi/client.h"
#include "twsapi/signal.h"

class EReader {
  public:
    EReader(EClientSocket* client, EReaderOSSignal* signal);
    // Disconnects the client and closes its socket.
    ~EReader();

    EReader(const EReader&) = delete;
    EReader& operator=(const EReader&) = delete;

    // Takes over the socket: the signal's wait now also wakes when TWS sent something.
    void start();
    // One bounded turn: decodes at most maxFrames frames, reading the socket (never waiting) when
    // the buffer holds no whole frame. Returns how many frames it handled. When it stopped at the
    // bound it issues the signal, so the next wait returns at once.
    size_t processMsgs(size_t maxFrames);
    // A turn of the default bound.
    size_t processMsgs();
    // Once the connection is down: a turn as above over what is still unread, and when nothing
    // is left, the end of the connection (connectionClosed) if it was not delivered yet, as when
    // this side shut the socket down. Returns how many frames it handled; 0 once all is done.
    size_t processMsgsAfterClose(size_t maxFrames);

    struct Impl;

  private:
    std::unique_ptr<Impl> impl_;
};
