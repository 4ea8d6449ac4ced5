// Conversions of the broker's doubles into what the book and the messages hold. The broker's
// records may carry NaN, infinities or values beyond 32 bits; none of them may reach a cast to an
// integer (undefined behaviour) or a JSON number ("nan" is not JSON).
#pragma once

#include <cmath>
#include <cstdint>
#include <string>

#include "protocol/numbers.h"

// Whole shares: truncated toward zero, clamped to the 32-bit range; NaN gives 0.
inline int32_t zb_shares_from_double(double shares) {
    if (std::isnan(shares)) return 0;
    if (shares >= 2147483647.0) return INT32_MAX;
    if (shares <= -2147483648.0) return INT32_MIN;
    return static_cast<int32_t>(shares);
}

// Share counts from the broker keep their fraction (fractional shares, a position of 2.7). NaN
// gives 0; beyond the 32-bit range a count is held at its ends, as whole counts always were.
inline double zb_shares_from_broker(double shares) {
    if (std::isnan(shares)) return 0;
    if (shares >= 2147483647.0) return 2147483647.0;
    if (shares <= -2147483648.0) return -2147483648.0;
    return shares;
}

// Two share counts closer than this are the same count. Whole numbers are exact in a double, so
// counts of whole shares compare exactly anyway. A fraction is not: the broker's "0.1" is a
// double a little off, and a sum of fills carries such errors, which grow with the number of
// fills and their size (0.1 + 0.2 misses 0.3 by 5.6e-17; a thousand fractional fills of an order
// of 10^5 shares, summed with ZBShareSum, stay near 10^-11). None of them may hold up a
// completion, and no real difference may pass: the broker's fractions have a few decimals and
// the messages show six, so one billionth of a share is far below anything the broker can fill
// or a parent can see, and still far above the rounding errors.
constexpr double kShareTolerance = 1e-9;

// Whether `have` shares make up `want`.
inline bool zb_shares_reach(double have, double want) {
    return have >= want - kShareTolerance;
}

inline bool zb_shares_equal(double a, double b) {
    return std::fabs(a - b) <= kShareTolerance;
}

// The whole shares of a count, which an order can trade: truncated toward zero, but a count
// within kShareTolerance of a whole number is that number (a sum of fractions that should make 3
// may come out as 2.9999999999999996). Clamped to the 32-bit range; NaN gives 0.
inline int32_t zb_whole_shares(double shares) {
    if (std::isnan(shares)) return 0;
    const double nearest = std::round(shares);
    if (std::fabs(shares - nearest) <= kShareTolerance) shares = nearest;
    return zb_shares_from_double(shares);
}

// A running sum of share counts with Neumaier's compensation, so that its error stays about one
// rounding of the total however many fills it adds.
struct ZBShareSum {
    double sum = 0;
    double compensation = 0;

    void add(double shares) {
        const double t = sum + shares;
        if (std::fabs(sum) >= std::fabs(shares)) {
            compensation += (sum - t) + shares;
        } else {
            compensation += (shares - t) + sum;
        }
        sum = t;
    }
    double total() const { return sum + compensation; }
};

// A 64-bit sum of quantities held at the ends of the 32-bit range.
inline int32_t zb_int32_clamped(int64_t value) {
    if (value > INT32_MAX) return INT32_MAX;
    if (value < INT32_MIN) return INT32_MIN;
    return static_cast<int32_t>(value);
}

// A double as a JSON number with six decimals, or the literal null when it is not finite.
inline std::string zb_json_double(double value) {
    if (!std::isfinite(value)) return "null";
    char text[kFixed6Max];
    return std::string(text, zb_put_fixed6(text, value));
}
