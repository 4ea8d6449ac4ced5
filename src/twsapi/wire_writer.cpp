#include "twsapi/wire_writer.h"

#include <cfloat>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "twsapi/framing.h"

namespace twsapi_detail {

void WireWriter::reset() {
    buf_.clear();
    // Most requests are well under this; placeOrder is about 300 bytes.
    buf_.reserve(512);
    buf_.append(kHeader, '\0');
    badText_ = false;
}

void WireWriter::addText(const char* s, size_t n) {
    if (n && std::memchr(s, '\0', n)) badText_ = true;
    buf_.append(s, n);
    buf_.push_back('\0');
}

void WireWriter::addCString(const char* s) {
    addText(s, std::strlen(s));
}

void WireWriter::addInt(long long v) {
    char tmp[24];
    std::to_chars_result r = std::to_chars(tmp, tmp + sizeof tmp, v);
    addText(tmp, size_t(r.ptr - tmp));
}

size_t formatDouble(double v, char* out) {
    // Whole numbers (quantities, 0, most strikes) need no search.
    if (std::isfinite(v) && v == std::floor(v) && std::fabs(v) < 1e15) {
        std::to_chars_result r = std::to_chars(out, out + 31, (long long)v);
        size_t n = size_t(r.ptr - out);
        out[n] = '\0';
        return n;
    }
    // %.10g is what TWS clients have always sent and what TWS parses; more digits only where ten
    // would change the value, since a price or quantity must arrive exactly as given.
    for (int precision = 10; precision <= 17; ++precision) {
        int n = std::snprintf(out, 32, "%.*g", precision, v);
        if (precision == 17 || !std::isfinite(v) || std::strtod(out, nullptr) == v)
            return size_t(n);
    }
    return std::strlen(out);
}

void WireWriter::addDouble(double v) {
    char tmp[32];
    size_t n = formatDouble(v, tmp);
    addText(tmp, n);
}

void WireWriter::addDoubleMax(double v) {
    if (v == DBL_MAX)
        addEmpty();
    else
        addDouble(v);
}

void WireWriter::addIntMax(int v) {
    if (v == INT_MAX)
        addEmpty();
    else
        addInt(v);
}

void WireWriter::finish() {
    writeU32BigEndian(&buf_[0], uint32_t(buf_.size() - kHeader));
}

}  // namespace twsapi_detail
