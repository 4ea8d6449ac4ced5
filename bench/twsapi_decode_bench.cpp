// Decoding speed of tickPrice frames, the bulk of what TWS sends while funds are monitored: frames
// per second through decodeFrame into a wrapper that only counts. Not run by CTest.
//
//   build/<dir>/twsapi_decode_bench [frames]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "twsapi/decoder.h"
#include "twsapi/null_wrapper.h"

namespace {

class CountingWrapper : public NullEWrapper {
  public:
    long long prices = 0;
    long long sizes = 0;
    double checksum = 0;  // keeps the decoded values alive

    void tickPrice(TickerId, TickType, double price, const TickAttrib&) override {
        ++prices;
        checksum += price;
    }
    void tickSize(TickerId, TickType, int size) override {
        ++sizes;
        checksum += size;
    }
};

std::string frameOf(const std::vector<std::string>& fields) {
    std::string frame;
    for (const std::string& f : fields) {
        frame += f;
        frame += '\0';
    }
    return frame;
}

}  // namespace

int main(int argc, char** argv) {
    long long frames = argc > 1 ? std::atoll(argv[1]) : 20000000;
    // Bid and ask of a few tickers, live and delayed, as a subscription delivers them.
    const std::vector<std::string> kFrames = {
        frameOf({"1", "6", "11", "1", "412.5", "300", "0"}),
        frameOf({"1", "6", "11", "2", "412.75", "200", "6"}),
        frameOf({"1", "6", "12", "66", "98.125", "1500", "0"}),
        frameOf({"1", "6", "13", "67", "1234.5", "7", "1"}),
    };
    CountingWrapper wrapper;
    std::string what;
    long long bad = 0;
    auto start = std::chrono::steady_clock::now();
    for (long long i = 0; i < frames; ++i) {
        const std::string& f = kFrames[static_cast<size_t>(i) & 3];
        if (twsapi_detail::decodeFrame(f.data(), f.size(), 157, &wrapper, &what) !=
            twsapi_detail::DecodeResult::Ok)
            ++bad;
    }
    double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf(
        "tickPrice frames: %lld in %.3f s = %.2f million frames/s (%.1f ns/frame); "
        "%lld prices, %lld sizes, %lld refused, checksum %g\n",
        frames, seconds, frames / seconds / 1e6, seconds * 1e9 / frames, wrapper.prices,
        wrapper.sizes, bad, wrapper.checksum);
    return bad == 0 ? 0 : 1;
}
