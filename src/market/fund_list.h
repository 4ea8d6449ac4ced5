// The fund list of the monitorETFs; and updateMonitoredETFs; commands, parsed without touching a
// session, so that a malformed list can be refused before any subscription changes.
#pragma once

#include <string>
#include <vector>

// One token of the list: "TICKER/EXCHANGE" keeps or subscribes, "TICKER#EXCHANGE" cancels.
struct FundToken {
    std::string ticker;
    std::string exchange;  // empty when the token has nothing after its delimiter
    bool cancel = false;
};

// The texts a refused list is logged and reported with.
extern const char kFundListNoDelimiter[];
extern const char kFundListCancelInReplace[];

// Mode 0: the line begins with "monitorETFs;" (a cancel token makes the list malformed);
// mode 1: it begins with "updateMonitoredETFs;". The character after the semicolon is skipped
// whatever it is, and a line that ends before it is an empty list.
// Returns false for a malformed list: *tokens is then unusable and *error names the case.
[[nodiscard]] bool parseFundList(const char* line, int mode, std::vector<FundToken>* tokens,
                                 const char** error);
