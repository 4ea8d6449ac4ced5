/*
 * Turns arbitrary bytes into text that can stand inside a JSON string or on a single output line.
 * The JSON path and the one-line rendering both walk the bytes from left to right and ask the same
 * UTF-8 check how far a sequence reaches, then whether that sequence is a line end beyond ASCII.
 * They differ on malformed bytes: the JSON path escapes them, while the one-line path passes them
 * through. No state is kept between calls.
 */
#include "protocol/escape.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

const char kHex[] = "0123456789abcdef";

void appendUnicodeEscape(std::string& out, unsigned char c) {
    out += "\\u00";
    out += kHex[c >> 4];
    out += kHex[c & 0x0f];
}

// Length of the well-formed UTF-8 sequence that starts at text[0], or 0 when there is none
// (stray continuation byte, overlong form, surrogate, beyond U+10FFFF, cut short).
size_t utf8SequenceLength(const unsigned char* text, size_t available) {
    unsigned char lead = text[0];
    size_t length;
    // These bounds apply to the second byte only, where some leads allow a narrower range; later
    // bytes are checked against the full 0x80 to 0xbf.
    unsigned char low = 0x80;
    unsigned char high = 0xbf;
    // 0xc0 and 0xc1 could only begin overlong forms, so two-byte leads start at 0xc2.
    if (lead >= 0xc2 && lead <= 0xdf) {
        length = 2;
    } else if (lead >= 0xe0 && lead <= 0xef) {
        length = 3;
        if (lead == 0xe0) low = 0xa0;   // overlong
        if (lead == 0xed) high = 0x9f;  // surrogates
    } else if (lead >= 0xf0 && lead <= 0xf4) {
        length = 4;
        if (lead == 0xf0) low = 0x90;   // overlong
        if (lead == 0xf4) high = 0x8f;  // beyond U+10FFFF
    } else {
        return 0;
    }
    // Must come before text[1] is read, or a sequence cut short at the end would be read past the
    // buffer.
    if (available < length) return 0;
    if (text[1] < low || text[1] > high) return 0;
    for (size_t i = 2; i < length; ++i) {
        if (text[i] < 0x80 || text[i] > 0xbf) return 0;
    }
    return length;
}

// NEL, U+2028 and U+2029 are valid inside a JSON string, but a parent that splits its input the
// way Python's str.splitlines() does would cut the message there.
const char* unicodeLineEndEscape(const unsigned char* sequence, size_t length) {
    if (length == 2 && sequence[0] == 0xc2 && sequence[1] == 0x85) return "\\u0085";
    if (length == 3 && sequence[0] == 0xe2 && sequence[1] == 0x80) {
        if (sequence[2] == 0xa8) return "\\u2028";
        if (sequence[2] == 0xa9) return "\\u2029";
    }
    // Also the answer for length 0, so a caller may pass on the result for a malformed byte
    // unchecked.
    return nullptr;
}

}  // namespace

void appendEscapedJson(std::string& out, const std::string& text) {
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(text.data());
    const size_t size = text.size();
    for (size_t i = 0; i < size;) {
        unsigned char c = bytes[i];
        if (c >= 0x80) {
            size_t length = utf8SequenceLength(bytes + i, size - i);
            if (length == 0) {
                appendUnicodeEscape(out, c);
                ++i;
            } else if (const char* escape = unicodeLineEndEscape(bytes + i, length)) {
                out += escape;
                i += length;
            } else {
                out.append(text, i, length);
                i += length;
            }
            continue;
        }
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\b':
                out += "\\b";
                break;
            case '\f':
                out += "\\f";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            default:
                if (c < 0x20) {
                    appendUnicodeEscape(out, c);
                } else {
                    out += static_cast<char>(c);
                }
        }
        ++i;
    }
}

std::string escapeJson(const std::string& text) {
    std::string out;
    // The slack covers a few short escapes; with more of them the string simply grows.
    out.reserve(text.size() + 8);
    appendEscapedJson(out, text);
    return out;
}

std::string utf8Prefix(const std::string& text, size_t maxCharacters) {
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(text.data());
    size_t at = 0;
    for (size_t characters = 0; characters < maxCharacters && at < text.size(); ++characters) {
        // With a limit of 2, the bytes 61 e2 82 ac 62 move the offset from 0 to 1 to 4, so the
        // whole three-byte character is kept.
        size_t length = bytes[at] < 0x80 ? 1 : utf8SequenceLength(bytes + at, text.size() - at);
        at += length == 0 ? 1 : length;
    }
    return text.substr(0, at);
}

char* escapeString(const char* text) {
    // A std::string must not be built from a null pointer, hence the substitution.
    std::string escaped = escapeJson(text ? text : "");
    char* copy = static_cast<char*>(malloc(escaped.size() + 1));
    if (copy) memcpy(copy, escaped.c_str(), escaped.size() + 1);
    return copy;
}

std::string oneLine(const std::string& text, LineBreaks breaks) {
    std::string out;
    out.reserve(text.size());
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(text.data());
    for (size_t i = 0; i < text.size(); ++i) {
        const unsigned char c = bytes[i];
        if (breaks == LineBreaks::kBlank) {
            // One byte in, one byte out: CR LF becomes two blanks.
            out += c == '\n' || c == '\r' ? ' ' : static_cast<char>(c);
            continue;
        }
        // A plain diagnostic line reaches stdout without the log's escaping: the line ends
        // beyond ASCII must not show raw here either.
        if (c >= 0x80) {
            const size_t length = utf8SequenceLength(bytes + i, text.size() - i);
            if (const char* escape = unicodeLineEndEscape(bytes + i, length)) {
                out += escape;
                // The loop's own ++i supplies the last step.
                i += length - 1;
            } else {
                // Other multi-byte characters pass through byte by byte; a continuation byte
                // reached alone has length 0 and is copied too.
                out += static_cast<char>(c);
            }
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c == '\t') {
            out += "\\t";
        } else if (c < 0x20 || c == 0x7f) {
            char hex[8];
            snprintf(hex, sizeof hex, "\\x%02x", c);
            out += hex;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}
