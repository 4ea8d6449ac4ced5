// Decoding of the frames TWS sends. Internal to twsapi/ (and its tests).
#pragma once

#include <cstddef>
#include <string>

#include "twsapi/wrapper.h"

namespace twsapi_detail {

enum class DecodeResult { Ok, BadMessage, UnknownId, Skipped };

// Decodes one frame's body (NUL-terminated fields, length prefix excluded) and calls the wrapper.
// On BadMessage nothing was delivered and *what names the message and the field; on UnknownId the
// frame was skipped whole and *what holds the id. Skipped: the id is known but its callback does
// nothing in this program, so the frame was skipped whole, unread; *what names the callback.
DecodeResult decodeFrame(const char* data, size_t length, int serverVersion, EWrapper* wrapper,
                         std::string* what);

}  // namespace twsapi_detail
