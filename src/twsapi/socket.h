// Thin POSIX TCP helpers for the TWS connection. Internal to twsapi/.
#pragma once

#include <cstddef>
#include <string>

namespace twsapi_detail {

// Connects to host:port (numeric address or name) within timeoutMs. Returns the descriptor, in
// blocking mode with TCP_NODELAY, or -1 with *err set.
int tcpConnect(const std::string& host, int port, int timeoutMs, std::string* err);

// Sends all of data; false on any failure (peer gone, send timeout). Never raises SIGPIPE.
bool sendAll(int fd, const char* data, size_t size);

// Waits up to timeoutMs for the descriptor to become readable, then reads what is there (at most
// size bytes). Returns the count, 0 on orderly close, -1 on error, -2 on timeout.
long recvWithin(int fd, char* data, size_t size, int timeoutMs);

}  // namespace twsapi_detail
