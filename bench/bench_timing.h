// Timing helper shared by the benchmarks.
#pragma once

#include <chrono>

// Average wall-clock nanoseconds of one call of body(i), over `calls` calls.
template <typename F>
double nanosPerCall(long calls, F&& body) {
    auto start = std::chrono::steady_clock::now();
    for (long i = 0; i < calls; ++i) body(i);
    auto end = std::chrono::steady_clock::now();
    return std::chrono::duration<double, std::nano>(end - start).count() / calls;
}
