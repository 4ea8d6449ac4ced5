// A cursor over the fields of one frame body received from TWS. Internal to twsapi/.
//
// The cursor never reads outside [data, data + length): a field is the run of bytes up to the next
// NUL inside the frame, and a last run without its NUL is not a field. Every read advances by one
// field and returns false when the field is missing or does not hold the type asked for; the
// out-value is then left untouched and must not be used. Numbers are parsed in place, without
// copying or allocating, and independently of the C locale.
#pragma once

#include <charconv>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <string>
#include <system_error>

#include "twsapi/records.h"

namespace twsapi_detail {

class WireReader {
public:
    WireReader(const char* data, size_t length) : pos_(data), end_(data + length) {}

    // True once every complete field has been read (an unterminated tail does not count).
    bool atEnd() const { return std::memchr(pos_, '\0', static_cast<size_t>(end_ - pos_)) == nullptr; }

    [[nodiscard]] bool nextField(const char** text, size_t* size) {
        const void* nul = std::memchr(pos_, '\0', static_cast<size_t>(end_ - pos_));
        if (nul == nullptr) return false;
        *text = pos_;
        *size = static_cast<size_t>(static_cast<const char*>(nul) - pos_);
        pos_ = static_cast<const char*>(nul) + 1;
        return true;
    }

    [[nodiscard]] bool skip() {
        const char* text;
        size_t size;
        return nextField(&text, &size);
    }

    [[nodiscard]] bool readString(std::string* out) {
        const char* text;
        size_t size;
        if (!nextField(&text, &size)) return false;
        out->assign(text, size);
        return true;
    }

    // Integers: optional '-', decimal digits, nothing else; a value outside the type fails. An
    // empty field reads as 0 (readInt, readLong) or as unset (readIntMaybe).
    [[nodiscard]] bool readInt(int* out) { return readInteger(out, 0); }
    [[nodiscard]] bool readLong(long* out) { return readInteger(out, 0L); }
    [[nodiscard]] bool readLongLong(long long* out) { return readInteger(out, 0LL); }
    [[nodiscard]] bool readIntMaybe(int* out) { return readInteger(out, UNSET_INTEGER); }

    // Doubles: decimal text with optional fraction and exponent ("412.5", "1e-07",
    // "1.7976931348623157E308" which is DBL_MAX). Blanks, '+' in front, hexadecimal, "nan" and
    // "inf", and values beyond DBL_MAX fail: every double delivered is finite. An empty field
    // reads as 0 (readDouble) or as unset (readDoubleMaybe, and readDecimal for quantities).
    [[nodiscard]] bool readDouble(double* out) { return readFloating(out, 0.0); }
    [[nodiscard]] bool readDoubleMaybe(double* out) { return readFloating(out, UNSET_DOUBLE); }
    [[nodiscard]] bool readDecimal(double* out) { return readFloating(out, UNSET_DOUBLE); }

    // Flags travel as integers: 0 is false, any other integer true, empty false.
    [[nodiscard]] bool readBool(bool* out) {
        int value;
        if (!readInt(&value)) return false;
        *out = value != 0;
        return true;
    }

private:
    template <typename T>
    bool readInteger(T* out, T whenEmpty) {
        const char* text;
        size_t size;
        if (!nextField(&text, &size)) return false;
        if (size == 0) {
            *out = whenEmpty;
            return true;
        }
        T value;
        std::from_chars_result r = std::from_chars(text, text + size, value);
        if (r.ec != std::errc() || r.ptr != text + size) return false;
        *out = value;
        return true;
    }

    bool readFloating(double* out, double whenEmpty) {
        const char* text;
        size_t size;
        if (!nextField(&text, &size)) return false;
        if (size == 0) {
            *out = whenEmpty;
            return true;
        }
        // from_chars would also take "inf", "nan" and "infinity"; a number starts with a digit,
        // a '.' or a '-' followed by one of those.
        const char* first = text[0] == '-' ? text + 1 : text;
        if (first == text + size || !((*first >= '0' && *first <= '9') || *first == '.'))
            return false;
        double value;
        std::from_chars_result r = std::from_chars(text, text + size, value);
        if (r.ec != std::errc() || r.ptr != text + size || !std::isfinite(value)) return false;
        *out = value;
        return true;
    }

    const char* pos_;
    const char* end_;
};

}  // namespace twsapi_detail
