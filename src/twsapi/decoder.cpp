// Placeholder until the decoders are written.
#include "twsapi/decoder.h"

namespace twsapi_detail {

DecodeResult decodeFrame(const char* data, size_t length, int, EWrapper*, std::string* what) {
    if (what) *what = length ? std::string(data) : std::string();
    return DecodeResult::UnknownId;
}

}  // namespace twsapi_detail
