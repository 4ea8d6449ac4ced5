// A byte stream from the broker, split into frames and decoded into a downloaded session, as the
// reader does after the hand-shake at server version 157.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "fuzz_session.h"
#include "twsapi/decoder.h"
#include "twsapi/framing.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzzing::initialize();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::unique_ptr<helperClient> session = fuzzing::downloadedSession();
    const char* bytes = reinterpret_cast<const char*>(data);
    size_t at = 0;
    while (at < size) {
        const twsapi_detail::SplitResult split = twsapi_detail::splitFrame(bytes + at, size - at);
        if (split.result != twsapi_detail::Split::Frame) break;
        // A heap copy of exactly the body, so that a read past it is caught.
        std::unique_ptr<char[]> body(new char[split.bodyLength]);
        memcpy(body.get(), bytes + at + split.bodyOffset, split.bodyLength);
        std::string what;
        twsapi_detail::decodeFrame(body.get(), split.bodyLength, 157, session.get(), &what);
        at += split.consumed;
    }
    session.reset();
    fuzzing::dropOutput();
    return 0;
}
