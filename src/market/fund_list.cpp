/*
 * Turns a fund-list command line into tokens in one pass: skip the command prefix, trim quotes and
 * blanks at both ends, then cut at separators and split each piece at its delimiter. The first
 * malformed piece stops the pass, with the tokens before it still in the vector.
 */
#include "market/fund_list.h"

#include <cstring>

const char kFundListNoDelimiter[] = "No exchange delimiter found.";
const char kFundListCancelInReplace[] =
    "ETF to delete in monitorETFs, this makes no sense. Use updateMonitoredETFs instead";

namespace {

// "updateMonitoredETFs; " and "monitorETFs; ": the name, the semicolon and the blank's place.
const size_t kPrefixLengthUpdate = 21;
const size_t kPrefixLengthReplace = 13;

bool isSeparator(char c) {
    return c == ',' || c == '\n' || c == '\r';
}
bool isBlank(char c) {
    return c == ' ' || c == '\t';
}

}  // namespace

bool parseFundList(const char* line, int mode, std::vector<FundToken>* tokens, const char** error) {
    tokens->clear();
    *error = nullptr;

    const size_t prefix = mode == 1 ? kPrefixLengthUpdate : kPrefixLengthReplace;
    const size_t length = strlen(line);
    if (length <= prefix) return true;

    const char* begin = line + prefix;
    const char* end = line + length;
    while (begin < end && (*begin == '"' || isBlank(*begin))) ++begin;
    // Commas are not trimmed here, so a list of just "," still reaches the loop and is refused for
    // its empty first token.
    while (end > begin &&
           (end[-1] == '"' || isBlank(end[-1]) || end[-1] == '\r' || end[-1] == '\n')) {
        --end;
    }
    if (begin == end) return true;

    // A separator right at the start yields an empty first token, which is malformed; a run of
    // separators at the end yields nothing.
    const char* cursor = begin;
    while (cursor < end) {
        const char* tokenEnd = cursor;
        while (tokenEnd < end && !isSeparator(*tokenEnd)) ++tokenEnd;
        std::string token(cursor, tokenEnd);

        FundToken parsed;
        // The slash is looked for first, so "A#B/C" gives ticker "A#B" and exchange "C" and is no
        // cancel.
        size_t split = token.find('/');
        if (split == std::string::npos) {
            split = token.find('#');
            if (split == std::string::npos) {
                *error = kFundListNoDelimiter;
                return false;
            }
            if (mode != 1) {
                *error = kFundListCancelInReplace;
                return false;
            }
            parsed.cancel = true;
        }
        parsed.ticker = token.substr(0, split);
        // With the delimiter last, as in "SPY/", split + 1 equals the token's length, which substr
        // accepts and answers with an empty string.
        parsed.exchange = token.substr(split + 1);
        tokens->push_back(std::move(parsed));

        cursor = tokenEnd;
        while (cursor < end && isSeparator(*cursor)) ++cursor;
    }
    return true;
}
