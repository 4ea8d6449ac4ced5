// A session without a socket for the fuzz targets: every request goes to a sink, standard output
// is captured and dropped, the log file is off, and the start-up download is complete for an
// advisor account with two client accounts, so every road of a command or a callback is open.
#pragma once

#include <cstdlib>
#include <memory>
#include <string>

#include "diag/log.h"
#include "protocol/output.h"
#include "session/client.h"

namespace fuzzing {

inline void initialize() {
    // A directory that does not exist: the log file cannot open and logging goes on to the
    // captured stdout only, so a long run does not fill the disk.
    setenv("OSTREL_LOG_FILE", "/nonexistent-ostrel-fuzz/ostrel.log", 1);
    zb_out_capture_begin();
}

inline std::unique_ptr<helperClient> downloadedSession() {
    std::unique_ptr<helperClient> session(new helperClient());
    session->client->attachTestSink(157, [](const std::string&) {});
    session->nextValidId(1);
    session->managedAccounts("F1234567,U1111111,U2222222");
    session->positionEnd();
    session->openOrderEnd();
    for (int reqId = 2; reqId <= 4; ++reqId) session->accountUpdateMultiEnd(reqId);
    session->completedOrdersEnd();
    return session;
}

// Drops what the run wrote, so memory stays flat over millions of runs.
inline void dropOutput() {
    zb_out_capture_end();
    zb_out_capture_begin();
}

}  // namespace fuzzing
