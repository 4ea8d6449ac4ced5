// Number text of the messages without printf: "%f" and "%d" as the templates have always written
// them, byte for byte, produced with std::to_chars (a quarter of the cost of vsnprintf, and no
// locale). Every function writes into a caller's buffer and returns the end; none terminates.
#pragma once

#include <charconv>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

// Room for "%f" of any double: a sign, the 309 digits of DBL_MAX, the point and six decimals.
constexpr size_t kFixed6Max = 320;
// Room for any 64-bit integer in decimal, sign included.
constexpr size_t kIntegerMax = 24;

// "%f" of a double below 2^64 millionths (prices, quantities, commissions: all of them), with
// integers alone: the exact binary value times 10^6, rounded to the nearest, ties to even as
// printf rounds. nullptr for any other value (and infinities and NaNs), which to_chars writes.
inline char* zb_put_fixed6_small(char* out, double value) {
    __extension__ typedef unsigned __int128 Wide;
    uint64_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    const int exponent = static_cast<int>((bits >> 52) & 0x7ff);
    uint64_t millionths = 0;
    if (exponent != 0) {
        // value = mantissa * 2^-shift; below 2^52 the shift is positive.
        const int shift = 1075 - exponent;
        if (shift <= 0) return nullptr;
        const Wide scaled =
            static_cast<Wide>((bits & ((1ULL << 52) - 1)) | (1ULL << 52)) * 1000000u;
        if (shift < 75) {  // else the value is below half a millionth: 0
            Wide whole = scaled >> shift;
            const Wide rest = scaled & ((static_cast<Wide>(1) << shift) - 1);
            const Wide half = static_cast<Wide>(1) << (shift - 1);
            if (rest > half || (rest == half && (whole & 1) != 0)) ++whole;
            if (whole >> 64 != 0) return nullptr;
            millionths = static_cast<uint64_t>(whole);
        }
    }  // zeros and subnormals: 0, with their sign
    if (bits >> 63) *out++ = '-';
    out = std::to_chars(out, out + kIntegerMax, millionths / 1000000).ptr;
    *out++ = '.';
    uint64_t fraction = millionths % 1000000;
    for (int i = 5; i >= 0; --i) {
        out[i] = static_cast<char>('0' + fraction % 10);
        fraction /= 10;
    }
    return out + 6;
}

// "%f": fixed notation, six decimals, rounded from the exact binary value; "inf", "-inf", "nan"
// and "-nan" as glibc writes them. `out` has room for kFixed6Max characters.
inline char* zb_put_fixed6(char* out, double value) {
    if (char* end = zb_put_fixed6_small(out, value)) return end;
    if (!std::isfinite(value)) {
        const char* text = std::isnan(value) ? (std::signbit(value) ? "-nan" : "nan")
                                             : (value < 0 ? "-inf" : "inf");
        const size_t length = std::strlen(text);
        std::memcpy(out, text, length);
        return out + length;
    }
    return std::to_chars(out, out + kFixed6Max, value, std::chars_format::fixed, 6).ptr;
}

// "%d" and "%ld". `out` has room for kIntegerMax characters.
inline char* zb_put_integer(char* out, long long value) {
    return std::to_chars(out, out + kIntegerMax, value).ptr;
}

// Appending forms for messages built in a std::string.
inline void zb_append_fixed6(std::string& line, double value) {
    char text[kFixed6Max];
    line.append(text, static_cast<size_t>(zb_put_fixed6(text, value) - text));
}

inline void zb_append_integer(std::string& line, long long value) {
    char text[kIntegerMax];
    line.append(text, static_cast<size_t>(zb_put_integer(text, value) - text));
}

// A share count as the messages write it: a whole number as "%d" always wrote it ("10", "-5",
// "0"), a fraction with at most six decimals and no trailing zeros ("0.5", "2.7", "0.333333").
// Rounded to the nearest millionth like "%f"; a count that rounds to 0 is "0", never "-0". NaN
// and infinities, which the book never holds, give "0". `out` has room for kFixed6Max characters.
inline char* zb_put_shares(char* out, double shares) {
    if (!std::isfinite(shares)) {
        *out = '0';
        return out + 1;
    }
    char* end = zb_put_fixed6(out, shares);
    while (end[-1] == '0') --end;
    if (end[-1] == '.') --end;
    if (end - out == 2 && out[0] == '-' && out[1] == '0') {
        out[0] = '0';
        return out + 1;
    }
    return end;
}

inline void zb_append_shares(std::string& line, double shares) {
    char text[kFixed6Max];
    line.append(text, static_cast<size_t>(zb_put_shares(text, shares) - text));
}

inline std::string zb_shares_text(double shares) {
    char text[kFixed6Max];
    return std::string(text, zb_put_shares(text, shares));
}
