// JSON escaping of text values, so that every message line stays valid JSON whatever the broker
// or the parent sent: quote and backslash, every control character below 0x20 (short escapes where
// JSON has them, else \u00XX), and each byte that is not part of well-formed UTF-8 as \u00XX (its
// Latin-1 reading), so a parent decoding UTF-8 never fails; NEL, U+2028 and U+2029 as \u escapes,
// so a parent splitting lines on them never cuts a message. Ordinary codes and symbols come out
// unchanged.
#pragma once

#include <string>

// Newly allocated escaped copy (caller frees it with free()), or nullptr when memory is out.
// A null text gives an empty copy.
char* escapeString(const char* text);
// The same, for C++ callers.
std::string escapeJson(const std::string& text);
// Appends the escaped text to `out`, which keeps its capacity from call to call (the price path).
void appendEscapedJson(std::string& out, const std::string& text);

// Text from the broker or the parent on one line of the log or of a diagnostic, so that it cannot
// start a line of its own (on stdout a line that begins with "{" is a message for the parent).
// The two renderings differ on purpose:
enum class LineBreaks {
    kBlank,    // each CR and LF becomes a blank: broker notices and texts, read by people
    kEscaped,  // CR, LF and tab as \r \n \t, any other control character as \xHH, NEL,
               // U+2028 and U+2029 as \u escapes: names and documents whose every byte matters
               // (profiles, account codes, tickers), and broker text on a plain diagnostic line
};
std::string oneLine(const std::string& text, LineBreaks breaks = LineBreaks::kBlank);

// The longest beginning of `text` with at most `maxCharacters` characters, never cutting a UTF-8
// sequence; a byte that is not part of well-formed UTF-8 counts as one character.
std::string utf8Prefix(const std::string& text, size_t maxCharacters);
