// The state behind EClientSocket, shared with EReader. Internal to twsapi/.
#pragma once

#include <atomic>
#include <functional>
#include <string>
#include <vector>

#include "twsapi/client.h"
#include "twsapi/pacer.h"
#include "twsapi/wire_writer.h"

struct EClientSocket::Impl {
    Impl();

    // Constant while connected; written by eConnect / attachTestSink on the main thread.
    std::string host;
    std::string connectionTime;
    int port = 0;
    int clientId = 0;
    int serverVersion = 0;
    std::string optionalCapabilities;
    FrameSink sink;
    std::function<void()> connectWaitHook;

    // The descriptor is opened and closed on the main thread only. While an EReader is attached
    // its signal watches the descriptor, so closing waits until the reader is destroyed. An
    // EReader serves one connection: destroy it before the client connects again or is destroyed.
    int fd = -1;
    bool readerAttached = false;
    // Bytes read during the hand-shake after the server's first frame: the reader starts with them.
    std::string inbound;

    // Atomic, because tests read it from threads of their own.
    std::atomic<bool> connected{false};
    // Set by eDisconnect: the reader then stops without reporting a closed connection.
    std::atomic<bool> disconnectRequested{false};

    // Main thread only.
    twsapi_detail::Pacer pacer;
    twsapi_detail::Pacer::SendFn sendFn;
    // Requests the pacer still held when the connection went away, until the session takes them.
    std::vector<twsapi_detail::RequestTag> unsent;

    // The connection is gone: what waits in the pacer will never be sent.
    void dropQueued();

    // Stops the socket: shutdown now; close now unless a reader still needs the descriptor.
    void shutdownSocket();
    void closeSocket();
};
