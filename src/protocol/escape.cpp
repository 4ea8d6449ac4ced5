#include "protocol/escape.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

std::string escapeJson(const std::string& text) {
    std::string out;
    out.reserve(text.size() + 8);
    for (unsigned char c : text) {
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\b': out += "\\b"; break;
            case '\f': out += "\\f"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                if (c < 0x20) {
                    char hex[8];
                    snprintf(hex, sizeof hex, "\\u%04x", c);
                    out += hex;
                } else {
                    out += static_cast<char>(c);
                }
        }
    }
    return out;
}

char* escapeString(const char* text) {
    std::string escaped = escapeJson(text);
    char* copy = static_cast<char*>(malloc(escaped.size() + 1));
    if (copy) memcpy(copy, escaped.c_str(), escaped.size() + 1);
    return copy;
}
