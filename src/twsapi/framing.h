// Frame splitting and writing of the TWS API socket protocol. Internal to twsapi/ (and its tests).
//
// After the hand-shake every message in both directions is a frame:
//   frame  = length body
//   length = u32, big-endian, the number of bytes in body (1 .. kFrameLengthMax)
//   body   = field+          field = text NUL     (every field, the last included, ends with NUL)
// The first field is the message id. An empty field is just the NUL.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace twsapi_detail {

// TWS never sends a message near this size; a larger prefix means the stream is corrupt or not
// TWS at all, and waiting for that many bytes would only hold memory hostage.
const size_t kFrameLengthMax = 16u * 1024u * 1024u;
const size_t kFrameHeaderSize = 4;

enum class Split { NeedMore, Frame, Impossible };

struct SplitResult {
    Split result = Split::NeedMore;
    size_t bodyOffset = 0;        // Frame: where the body starts in the buffer
    size_t bodyLength = 0;        // Frame: length of the body
    size_t consumed = 0;          // Frame: bytes of the buffer the frame takes, header included
    uint32_t declaredLength = 0;  // Frame and Impossible: the length prefix as read
};

// Looks at the start of data[0, size): a whole frame, not enough bytes yet, or a length prefix that
// cannot be right (0 or over kFrameLengthMax). Never reads past size.
SplitResult splitFrame(const char* data, size_t size);

inline uint32_t readU32BigEndian(const char* p) {
    const unsigned char* u = reinterpret_cast<const unsigned char*>(p);
    return (uint32_t(u[0]) << 24) | (uint32_t(u[1]) << 16) | (uint32_t(u[2]) << 8) | uint32_t(u[3]);
}

inline void writeU32BigEndian(char* p, uint32_t v) {
    p[0] = char((v >> 24) & 0xff);
    p[1] = char((v >> 16) & 0xff);
    p[2] = char((v >> 8) & 0xff);
    p[3] = char(v & 0xff);
}

}  // namespace twsapi_detail
