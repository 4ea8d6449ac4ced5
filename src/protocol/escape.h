// JSON escaping of text values: quote, backslash and every control character below 0x20.
#pragma once

#include <string>

// Newly allocated escaped copy (caller frees it with free()).
char* escapeString(const char* text);
// The same, for C++ callers.
std::string escapeJson(const std::string& text);
