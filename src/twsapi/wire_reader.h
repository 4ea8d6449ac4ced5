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
#include <limits>
#include <string>
#include <system_error>

#include "twsapi/records.h"

namespace twsapi_detail {

class WireReader {
  public:
    WireReader(const char* data, size_t length) : pos_(data), end_(data + length) {}

    // True once every complete field has been read (an unterminated tail does not count).
    bool atEnd() const {
        return std::memchr(pos_, '\0', static_cast<size_t>(end_ - pos_)) == nullptr;
    }

    [[nodiscard]] bool nextField(const char** text, size_t* size) {
        // Most fields are a few bytes long: a plain scan beats a call to memchr.
        const char* p = pos_;
        while (p != end_ && *p != '\0') ++p;
        if (p == end_) return false;
        *text = pos_;
        *size = static_cast<size_t>(p - pos_);
        pos_ = p + 1;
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
        return parseInteger(text, text + size, out);
    }

    // REQUIRES: p < end.
    template <typename T>
    static bool parseInteger(const char* p, const char* end, T* out) {
        typedef unsigned long long U;
        const bool negative = *p == '-';
        if (negative) ++p;
        if (p == end) return false;
        const U limit = static_cast<U>(std::numeric_limits<T>::max()) + (negative ? 1 : 0);
        U value = 0;
        for (; p != end; ++p) {
            unsigned digit = static_cast<unsigned>(static_cast<unsigned char>(*p)) - '0';
            if (digit > 9 || value > (limit - digit) / 10) return false;
            value = value * 10 + digit;
        }
        if (!negative) {
            *out = static_cast<T>(value);
        } else {
            *out = value == limit ? std::numeric_limits<T>::min() : -static_cast<T>(value);
        }
        return true;
    }

    // Plain decimals of up to 15 digits ("412.5", "-0.01", "100"), the usual price and quantity
    // text, are exact as an integer divided by a power of ten: both are exact doubles and the
    // division rounds correctly. Anything else goes to from_chars. REQUIRES: p < end.
    static bool parseShortDecimal(const char* p, const char* end, double* out) {
        static const double kPowersOfTen[] = {1e0, 1e1, 1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                              1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};
        const bool negative = *p == '-';
        if (negative) ++p;
        unsigned long long mantissa = 0;
        int digits = 0;
        int fractionDigits = 0;
        bool point = false;
        for (; p != end; ++p) {
            unsigned digit = static_cast<unsigned>(static_cast<unsigned char>(*p)) - '0';
            if (digit <= 9) {
                if (++digits > 15) return false;
                mantissa = mantissa * 10 + digit;
                if (point) ++fractionDigits;
            } else if (*p == '.' && !point) {
                point = true;
            } else {
                return false;
            }
        }
        if (digits == 0) return false;
        double value = static_cast<double>(mantissa) / kPowersOfTen[fractionDigits];
        *out = negative ? -value : value;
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
        if (parseShortDecimal(text, text + size, out)) return true;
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
