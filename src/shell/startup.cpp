#include "shell/startup.h"

#include <cctype>
#include <cstring>

#include "diag/log.h"
#include "protocol/escape.h"
#include "session/client.h"
#include "shell/process_state.h"

namespace {

const char kSellAllWord[] = "sellAll";
constexpr size_t kSellAllWordLength = sizeof kSellAllWord - 1;
// A line of 15 to 24 characters (line end included) is the one-account form and must carry a
// code; outside it the word may stand alone, which selects every account.
constexpr size_t kAccountLineLengthMin = 15;
constexpr size_t kAccountLineLengthMax = 24;
constexpr size_t kAccountCodeLengthMin = 8;
// What sellAllAccount holds besides its terminator.
constexpr size_t kAccountCodeLengthMax = sizeof sellAllAccount - 1;

bool isBlank(char c) {
    return isspace(static_cast<unsigned char>(c)) != 0;
}

StartupChoice refused(const char* error) {
    StartupChoice choice;
    choice.mode = StartupMode::kRefused;
    choice.error = error;
    return choice;
}

}  // namespace

StartupChoice parseStartupLine(const char* line) {
    StartupChoice choice;
    if (strncmp(line, kSellAllWord, kSellAllWordLength) != 0) return choice;

    // The code is the first run of non-blank characters after the word, blanks or none between.
    const char* start = line + kSellAllWordLength;
    while (*start && isBlank(*start)) ++start;
    const char* end = start;
    while (*end && !isBlank(*end)) ++end;
    const size_t codeLength = static_cast<size_t>(end - start);

    const size_t lineLength = strlen(line);
    const bool mustCarryCode =
        lineLength >= kAccountLineLengthMin && lineLength <= kAccountLineLengthMax;
    if (codeLength == 0) {
        if (mustCarryCode) return refused("Getting the account failed!");
        choice.mode = StartupMode::kSellAllEvery;
        return choice;
    }
    // A named account never widens to every account: a wrong code would sell every portfolio.
    if (codeLength < kAccountCodeLengthMin) return refused("Account name too short!");
    if (codeLength > kAccountCodeLengthMax) return refused("Account name too long!");
    choice.mode = StartupMode::kSellAllAccount;
    choice.account.assign(start, codeLength);
    return choice;
}

bool applyStartupLine(const char* line) {
    StartupChoice choice = parseStartupLine(line);
    switch (choice.mode) {
        case StartupMode::kNormal:
            return true;
        case StartupMode::kRefused:
            sellAll = SellAllMode::kArmed;
            printlog("%s", choice.error);
            return false;
        case StartupMode::kSellAllEvery:
            sellAll = SellAllMode::kArmed;
            sellAllAccount[0] = '\0';
            printlog("No sellAll account");
            return true;
        case StartupMode::kSellAllAccount:
            sellAll = SellAllMode::kArmed;
            memcpy(sellAllAccount, choice.account.c_str(), choice.account.size() + 1);
            return true;
    }
    return false;
}

bool parseTwsPorts(const char* setting, std::vector<int>* ports, std::string* error) {
    ports->clear();
    if (!setting || !*setting) {
        *ports = {7496, 4001, 7497, 4002};
        return true;
    }
    std::vector<int> parsed;
    const char* item = setting;
    for (;;) {
        const char* end = strchr(item, ',');
        if (!end) end = item + strlen(item);
        const std::string text(item, static_cast<size_t>(end - item));
        if (text.empty()) {
            *error = "OSTREL_TWS_PORTS has an empty item: \"" + escapeJson(setting) + "\"";
            return false;
        }
        long value = 0;
        for (char c : text) {
            if (c < '0' || c > '9') {
                // Escaped: a line break in the setting must not start a line of its own on
                // standard output, where a line that begins with "{" passes for a message.
                *error = "OSTREL_TWS_PORTS: \"" + escapeJson(text) + "\" is not a port number";
                return false;
            }
            // Digits past the range cannot bring it back; stop before the value overflows.
            if (value <= 65535) value = value * 10 + (c - '0');
        }
        if (value < 1 || value > 65535) {
            *error = "OSTREL_TWS_PORTS: port " + text + " is outside 1..65535";
            return false;
        }
        parsed.push_back(static_cast<int>(value));
        if (*end == '\0') break;
        item = end + 1;
    }
    *ports = parsed;
    return true;
}

bool checkMaxMessageRate(const char* setting, std::string* error) {
    double rate = 0;
    if (parseMaxMessageRate(setting, &rate)) return true;
    // Escaped like the port setting's text, so a line break in it cannot start a line of its own.
    *error = "OSTREL_TWS_MAX_MSG_RATE: \"" + escapeJson(setting) +
             "\" is neither 0 (off) nor a rate from 1 to 1000 messages a second";
    return false;
}
