// Messages for the parent that several subsystems write. Each subsystem writes its own composite
// messages (orderStatus, accounts, transactions, prices) next to the code that builds them.
#pragma once

#include "shell/process_state.h"

// The protocol version reported to the parent.
const int kProtocolMajor = 3;
const int kProtocolMinor = 2;

// {"msgType":"version",...}: not flushed; leaves with the next flush.
void writeVersionMessage();
// {"msgType":"connection","status":N}: not flushed.
void writeConnectionMessage(ConnectionStatus status);
// Sets connectionStatus, writes the connection message and flushes; nothing when unchanged.
void changeConnectionStatus(ConnectionStatus status);
// One of the fixed refusal lines, {"msgType":"error","msg":"<text>"} with the text escaped,
// written and flushed.
void writeCommandError(const char* text);
// A refusal whose log line says what the message says: logs the text, then writeCommandError.
void refuse(const char* text);
