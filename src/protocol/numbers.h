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

// "%f": fixed notation, six decimals, rounded from the exact binary value; "inf", "-inf", "nan"
// and "-nan" as glibc writes them. `out` has room for kFixed6Max characters.
inline char* zb_put_fixed6(char* out, double value) {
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
