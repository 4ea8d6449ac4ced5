/*
 * Formats the small fixed messages for the parent as single JSON lines and queues them on the
 * output buffer, flushing where the parent should learn of them at once.
 */
#include "protocol/messages.h"

#include "diag/log.h"
#include "protocol/escape.h"
#include "protocol/output.h"
#include "shell/process_state.h"

void writeVersionMessage() {
    zb_out_printf("{\"msgType\":\"version\",\"major\":%d,\"minor\":%d}\n", kProtocolMajor,
                  kProtocolMinor);
}

void writeConnectionMessage(ConnectionStatus status) {
    zb_out_printf("{\"msgType\":\"connection\",\"status\":%d}\n", static_cast<int>(status));
}

void changeConnectionStatus(ConnectionStatus status) {
    if (connectionStatus == status) return;
    connectionStatus = status;
    writeConnectionMessage(status);
    zb_out_flush();
}

void writeCommandError(const char* text) {
    // The temporary string lives until the call returns, so its c_str() stays valid.
    zb_out_printf("{\"msgType\":\"error\",\"msg\":\"%s\"}\n", escapeJson(text).c_str());
    zb_out_flush();
}

void refuse(const char* text) {
    // Passed as an argument, so a percent sign in the text is not read as a format.
    printlog("%s", text);
    writeCommandError(text);
}
