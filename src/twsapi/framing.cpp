/*
 * Splits a receive buffer one frame at a time, from the length prefix alone; it keeps no state.
 */
#include "twsapi/framing.h"

namespace twsapi_detail {

SplitResult splitFrame(const char* data, size_t size) {
    SplitResult r;
    if (size < kFrameHeaderSize) return r;
    r.declaredLength = readU32BigEndian(data);
    if (r.declaredLength == 0 || r.declaredLength > kFrameLengthMax) {
        r.result = Split::Impossible;
        return r;
    }
    // Cannot wrap, since size covers the header; 10 bytes declaring 7 wait.
    if (size - kFrameHeaderSize < r.declaredLength) return r;
    r.result = Split::Frame;
    r.bodyOffset = kFrameHeaderSize;
    r.bodyLength = r.declaredLength;
    r.consumed = kFrameHeaderSize + r.declaredLength;
    return r;
}

}  // namespace twsapi_detail
