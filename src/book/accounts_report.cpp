// The accounts message: the parent's full snapshot of the book. It is assembled in memory and
// written with one call, so no log line (which shares standard output) can split it.
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "book/book.h"
#include "diag/assertion.h"
#include "diag/log.h"
#include "fills/broker_numbers.h"
#include "protocol/escape.h"
#include "protocol/messages.h"
#include "protocol/numbers.h"
#include "protocol/output.h"
#include "session/client.h"

namespace {

// The attribute makes the compiler check the arguments against the format, which is the second
// parameter, with the values starting at the third.
void appendf(std::string& out, const char* format, ...) __attribute__((format(printf, 2, 3)));

// Formats into a stack buffer first and formats again straight into the string only when the
// result is too long. A formatting error, reported as a negative length, appends nothing.
void appendf(std::string& out, const char* format, ...) {
    char small[512];
    va_list args;
    va_start(args, format);
    // The first vsnprintf uses up args, so the second pass needs its own copy, taken beforehand.
    va_list copy;
    va_copy(copy, args);
    int n = vsnprintf(small, sizeof small, format, args);
    va_end(args);
    // The returned length leaves out the terminator: 511 characters fit the 512-byte buffer, 512
    // do not.
    if (n >= 0 && static_cast<size_t>(n) < sizeof small) {
        out.append(small, static_cast<size_t>(n));
    } else if (n >= 0) {
        const size_t at = out.size();
        // One byte more than the text, because vsnprintf also writes a NUL; the second resize
        // removes it.
        out.resize(at + static_cast<size_t>(n) + 1);
        vsnprintf(&out[at], static_cast<size_t>(n) + 1, format, copy);
        out.resize(at + static_cast<size_t>(n));
    }
    va_end(copy);
}

void appendOrder(std::string& out, ZBOrder& order) {
    char commission[32];
    // Fills the buffer that goes into the JSON without quotes, so its text has to be a JSON value
    // by itself. The text from orderRefKey follows the order id with no separator in the format,
    // so a non-empty one has to bring its own comma.
    order.processWarningAndComission(commission);
    appendf(
        out,
        "{\"orderOpenedTs\":%d,\"lastChangeTs\":%d,\"quantity\":%d,\"lmtPrice\":%s,"
        "\"IB_Ticker\":\"%s\",\"transactionType\":\"%s\",\"orderType\":\"%s\",\"orderId\":%ld%s,"
        "\"filled\":%s,\"remaining\":%s,\"avgFilledPrice\":%s,\"commission\":%s,"
        "\"status\":\"%s\",\"warning\":\"%s\",\"warningCode\":%d,\"completed\":%s}",
        order.orderOpenedTs, order.lastChangeTs, order.quantity,
        zb_json_double(order.lmtPrice).c_str(), escapeJson(order.IB_Ticker).c_str(),
        escapeJson(order.transactionType).c_str(), escapeJson(order.orderType).c_str(),
        static_cast<long>(order.orderId), order.orderRefKey().c_str(),
        zb_shares_text(order.filled).c_str(), zb_shares_text(order.remaining).c_str(),
        zb_json_double(order.avgFilledPrice).c_str(), commission, escapeJson(order.status).c_str(),
        escapeJson(order.warning).c_str(), order.warningCode, order.completed ? "true" : "false");
}

// The parent reads the account amounts as numbers: one the broker sent as nan, inf or beyond the
// range of a double goes out as 0 and the log says which it was.
std::string accountAmount(const ZBAccount& account, const char* key, double value) {
    // JSON has no notation for nan or infinity, and one such token would make the whole message
    // unreadable.
    if (std::isfinite(value)) return zb_json_double(value);
    printlog("accounts: %s of account %s is not a finite number (%f), sent as 0", key,
             account.name.c_str(), value);
    return zb_json_double(0);
}

}  // namespace

void helperClient::sendAccountsStatus() {
    // The caller has to make sure of this beforehand, as checkAccounts does.
    ZB_ASSERT(accountsDownload == 0);
    printlog("sendAccountsStatus: %u accounts.", static_cast<unsigned>(m_accounts.size()));

    std::string out = "{\"msgType\":\"accounts\",\"accounts\":[";
    bool firstAccount = true;
    for (ZBAccount& account : m_accounts) {
        // The comma goes before every element but the first, since JSON allows none after the
        // last; an empty book gives "accounts":[].
        if (!firstAccount) out += ',';
        firstAccount = false;
        appendf(out,
                "{\"name\":\"%s\",\"cashInHand\":%s,\"currentNAV\":%s,\"unrealizedPnL\":%s,"
                "\"positions\":[",
                escapeJson(account.name).c_str(),
                accountAmount(account, "cashInHand", account.cashInHand).c_str(),
                accountAmount(account, "currentNAV", account.currentNAV).c_str(),
                accountAmount(account, "unrealizedPnL", account.unrealizedPnL).c_str());
        bool firstPosition = true;
        for (const ZBPosition& position : account.positions) {
            if (!firstPosition) out += ',';
            firstPosition = false;
            appendf(out, "{\"ticker\":\"%s\",\"quantity\":%s,\"avgCost\":%s}",
                    escapeJson(position.ticker).c_str(), zb_shares_text(position.quantity).c_str(),
                    zb_json_double(position.avgCost).c_str());
        }
        out += "],\"orders\":[";
        bool firstOrder = true;
        for (ZBOrder& order : account.orders) {
            if (!firstOrder) out += ',';
            firstOrder = false;
            appendOrder(out, order);
        }
        out += "]}";
    }
    // The line feed ends the message, so the whole snapshot is one line.
    appendf(out, "],\"version\":{\"major\":%d,\"minor\":%d}}\n", kProtocolMajor, kProtocolMinor);
    zb_out_write(out.data(), out.size());
    zb_out_flush();
}

void helperClient::checkAccounts(const char* line) {
    // 14 is the length of "checkAccounts;", so only the prefix is compared and anything after it
    // is ignored.
    ZB_ASSERT_MSG(strncmp(line, "checkAccounts;", 14) == 0,
                  "checkAccounts: Wrong message type! Expected: checkAccounts;");
    printlog("checkAccounts: %u account(s).", static_cast<unsigned>(m_accounts.size()));
    // While accountsDownload is not 0 the request is only logged and gets no answer here.
    if (accountsDownload == 0) sendAccountsStatus();
}
