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
