// The account and position book: accounts as the broker announced them, their positions, and the
// three USD account values. Runs on the main thread only (broker callbacks and commands).
//
// getAccount's result stays valid for the life of the session: m_accounts is a deque and accounts
// are only ever appended.
#include "book/book.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>

#include "diag/assertion.h"
#include "diag/log.h"
#include "fills/broker_numbers.h"
#include "protocol/escape.h"
#include "protocol/numbers.h"
#include "protocol/output.h"
#include "session/client.h"

namespace {

bool isBlank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

bool isAsciiAlnum(char c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

}  // namespace

bool isJsonNumber(const std::string& text) {
    size_t i = 0;
    const size_t n = text.size();
    if (i < n && text[i] == '-') ++i;
    if (i >= n) return false;
    if (text[i] == '0') {
        ++i;
    } else if (isDigit(text[i])) {
        while (i < n && isDigit(text[i])) ++i;
    } else {
        return false;
    }
    if (i < n && text[i] == '.') {
        ++i;
        if (i >= n || !isDigit(text[i])) return false;
        while (i < n && isDigit(text[i])) ++i;
    }
    if (i < n && (text[i] == 'e' || text[i] == 'E')) {
        ++i;
        if (i < n && (text[i] == '+' || text[i] == '-')) ++i;
        if (i >= n || !isDigit(text[i])) return false;
        while (i < n && isDigit(text[i])) ++i;
    }
    return i == n;
}

ZBAccount::ZBAccount(const std::string& code)
    : name(code),
      isAdvisor(!code.empty() &&
                (code[0] == 'F' || (code.size() > 1 && code[0] == 'D' && code[1] == 'F'))),
      cashInHand(0.0),
      currentNAV(0.0),
      unrealizedPnL(0.0) {}

bool account_name_is_valid(const std::string& code) {
    for (char c : code)
        if (!isAsciiAlnum(c)) return false;
    return true;
}

void ltrim(std::string& text) {
    size_t start = 0;
    while (start < text.size() && isBlank(text[start])) ++start;
    text.erase(0, start);
}

void rtrim(std::string& text) {
    size_t end = text.size();
    while (end > 0 && isBlank(text[end - 1])) --end;
    text.erase(end);
}

void trim(std::string& text) {
    ltrim(text);
    rtrim(text);
}

ZBAccount* helperClient::findAccount(const std::string& code) {
    for (ZBAccount& account : m_accounts) {
        if (account.name == code) return &account;
    }
    return nullptr;
}

ZBAccount& helperClient::getAccount(std::string code, int mustExist) {
    trim(code);
    ZB_ASSERT_MSG(account_name_is_valid(code), "Account name %s NOT valid!", code.c_str());
    if (ZBAccount* account = findAccount(code)) return *account;
    if (mustExist) {
        printlog("Account <<%s>> was NOT found within %u accounts.", code.c_str(),
                 static_cast<unsigned>(m_accounts.size()));
        for (size_t i = 0; i < m_accounts.size(); ++i)
            printlog("  m_accounts[%ld]: %s", static_cast<long>(i), m_accounts[i].name.c_str());
        zb_assertion_failed(__FILE__, __LINE__,
                            "Account %s was NOT found, but it should have been!", code.c_str());
    }
    m_accounts.emplace_back(code);
    return m_accounts.back();
}

// Broker reports name the accounts they are about. One that names an account the session does
// not manage breaks what TWS promises, but it is still outside input: it is logged like a missing
// account and dropped, so that one odd report cannot end the process with every order in it.
static bool reportedAccountIsKnown(helperClient& session, std::string code) {
    trim(code);
    if (account_name_is_valid(code) && session.findAccount(code) != nullptr) return true;
    printlog("Account <<%s>> was NOT found within %u accounts.", code.c_str(),
             static_cast<unsigned>(session.m_accounts.size()));
    for (size_t i = 0; i < session.m_accounts.size(); ++i)
        printlog("  m_accounts[%ld]: %s", static_cast<long>(i), session.m_accounts[i].name.c_str());
    printlog("WARNING: ignoring a report for account <<%s>>, which this session does not manage.",
             code.c_str());
    return false;
}

void helperClient::addOrUpdatePosition(const std::string& account, const Contract& contract,
                                       double quantity, double avgCost) {
    if (!reportedAccountIsKnown(*this, account)) return;
    ZBAccount& holder = getAccount(account, 1);
    bool changed = false;
    ZBPosition* found = nullptr;
    for (ZBPosition& position : holder.positions) {
        if (position.ticker == contract.symbol) {
            found = &position;
            break;
        }
    }
    if (found) {
        const double oldQuantity = found->quantity;
        // The broker's counts compare exactly: it sends the same text for the same count.
        if (!(quantity == found->quantity)) {
            found->quantity = quantity;
            changed = true;
        }
        // Written so that a NaN on either side counts as a change.
        if (!(avgCost == found->avgCost)) {
            found->avgCost = avgCost;
            changed = true;
        }
        printlog(
            "Position %5s updated: %s->%s, avgCost: %f. old primaryExchange: [%s], new "
            "primaryExchange: [%s]",
            contract.symbol.c_str(), zb_shares_text(oldQuantity).c_str(),
            zb_shares_text(quantity).c_str(), avgCost, found->primaryExchange.c_str(),
            contract.primaryExchange.c_str());
    } else if (quantity != 0) {
        holder.positions.emplace_back(contract.symbol, contract.primaryExchange, quantity, avgCost);
        printlog("Position %5s added: %s, avgCost: %f, primaryExchange: %s",
                 contract.symbol.c_str(), zb_shares_text(quantity).c_str(), avgCost,
                 contract.primaryExchange.c_str());
        changed = true;
    }
    if (changed) {
        // Not flushed here: it leaves with the next log line or the end of the pump turn.
        zb_out_printf(
            "{\"msgType\":\"position\",\"account\":\"%s\",\"ticker\":\"%s\",\"quantity\":%s,"
            "\"avgCost\":%s}\n",
            escapeJson(account).c_str(), escapeJson(contract.symbol).c_str(),
            zb_shares_text(quantity).c_str(), zb_json_double(avgCost).c_str());
    }
}

void helperClient::position(const std::string& account, const Contract& contract, double position,
                            double avgCost) {
    printlog("Position. %s - Symbol: %s, SecType: %s, Currency: %s, Position: %g, Avg Cost: %g",
             account.c_str(), contract.symbol.c_str(), contract.secType.c_str(),
             contract.currency.c_str(), position, avgCost);
    addOrUpdatePosition(account, contract, zb_shares_from_broker(position), avgCost);
    checkIfWeSoldEverything();
}

void helperClient::updatePortfolio(const Contract& contract, double position, double marketPrice,
                                   double marketValue, double averageCost, double unrealizedPNL,
                                   double realizedPNL, const std::string& accountName) {
    printlog(
        "UpdatePortfolio [%s]. %s, %s @ %s: Position: %g, MarketPrice: %g, MarketValue: %g, "
        "AverageCost: %g, UnrealisedPNL: %g, RealisedPNL: %g",
        accountName.c_str(), contract.symbol.c_str(), contract.secType.c_str(),
        contract.primaryExchange.c_str(), position, marketPrice, marketValue, averageCost,
        unrealizedPNL, realizedPNL);
    addOrUpdatePosition(accountName, contract, zb_shares_from_broker(position), averageCost);
}

void helperClient::updateAccountValue(const std::string& key, const std::string& val,
                                      const std::string& currency, const std::string& accountName) {
    printlog("XXX UpdateAccountValue [%s]. Key: %s, Value: %s, Currency: %s", accountName.c_str(),
             key.c_str(), val.c_str(), currency.c_str());
}

void helperClient::accountUpdateMulti(int reqId, const std::string& account,
                                      const std::string& /*modelCode*/, const std::string& key,
                                      const std::string& value, const std::string& currency) {
    printlog("accountUpdateMulti: id: %d, Account: %s, Key, %s, Value: %s, Currency: %s", reqId,
             account.c_str(), key.c_str(), value.c_str(), currency.c_str());
    if (currency != "USD") return;

    double ZBAccount::*field = nullptr;
    if (key == "UnrealizedPnL") {
        field = &ZBAccount::unrealizedPnL;
    } else if (key == "TotalCashBalance") {
        field = &ZBAccount::cashInHand;
    } else if (key == "NetLiquidation") {
        field = &ZBAccount::currentNAV;
    } else {
        return;
    }
    if (!reportedAccountIsKnown(*this, account)) return;
    // One reading for both messages: a text that is not a number is no amount (null here, and 0
    // with a log line in the accounts message), not the number it may begin with.
    const bool isNumber = isJsonNumber(value);
    getAccount(account, 1).*field =
        isNumber ? strtod(value.c_str(), nullptr) : std::numeric_limits<double>::quiet_NaN();
    if (accountsDownload != 0) return;

    // The broker's text goes out as it came, so the parent sees the broker's own digits; a text
    // that is not a JSON number would break the line, so it goes out as null instead.
    const std::string shown = isNumber ? value : std::string("null");
    zb_out_printf("{\"msgType\":\"accountValue\",\"account\":\"%s\",\"%s\":%s}\n",
                  escapeJson(account).c_str(), key.c_str(), shown.c_str());
    zb_out_flush();
}
