// Start-up decisions that need no connection: the start-up line and the port setting.
#pragma once

#include <string>
#include <vector>

enum class StartupMode {
    kNormal,          // anything that does not begin with the word sellAll
    kSellAllEvery,    // sellAll followed by white space only
    kSellAllAccount,  // sellAll and one account code
    kRefused,         // a sell-all line whose code cannot be used: the process must end
};

struct StartupChoice {
    StartupMode mode = StartupMode::kNormal;
    std::string account;          // kSellAllAccount only
    const char* error = nullptr;  // kRefused only: the line to log
};

// Reads the start-up line exactly as received (line end included, if any).
StartupChoice parseStartupLine(const char* line);

// Applies the start-up line to sellAll and sellAllAccount and logs the outcome. Returns false
// when the process must end with status -1; the reason is logged.
[[nodiscard]] bool applyStartupLine(const char* line);

// The broker ports to rotate through, from the value of OSTREL_TWS_PORTS; null or empty gives
// 7496, 4001, 7497, 4002. A value with an empty item, anything but digits in an item, or a port
// outside 1..65535 is refused: false, with the reason in *error.
[[nodiscard]] bool parseTwsPorts(const char* setting, std::vector<int>* ports, std::string* error);

// The value of OSTREL_TWS_MAX_MSG_RATE: unset or empty (the default), 0 (pacing off) or a number
// from 1 to 1000. Anything else is refused: false, with the reason in *error.
[[nodiscard]] bool checkMaxMessageRate(const char* setting, std::string* error);
