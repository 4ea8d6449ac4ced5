// Sell-all mode: once the start-up download is complete, flatten every position of the chosen
// account (or of every account) with market orders, then watch the book until those accounts
// hold nothing and have no unfinished order. The mode lives in process-wide globals, so a
// reconnection does not place the orders again: it sells only what no working order covers.
#include <cstdint>
#include <cstring>
#include <set>
#include <string>
#include <utility>

#include "diag/log.h"
#include "fills/broker_numbers.h"
#include "protocol/escape.h"
#include "protocol/numbers.h"
#include "protocol/output.h"
#include "session/client.h"
#include "shell/process_state.h"

std::set<std::pair<std::string, std::string>> sellAllRemaindersReported;

namespace {

bool isSelected(const ZBAccount& account) {
    return sellAllAccount[0] == '\0' || account.name == sellAllAccount;
}

// The same line a parent would send, for the whole shares of the position (an order cannot
// trade a fraction). A long position is sold; a short one is covered with a buy of its size,
// since the broker refuses a sell of a negative quantity.
std::string flattenLine(const ZBPosition& position, const ZBAccount& account) {
    const int64_t quantity = zb_whole_shares(position.quantity);
    const char* side = quantity > 0 ? "SELL" : "BUY";
    return "openOrder; {\"quantity\":" + std::to_string(quantity > 0 ? quantity : -quantity) +
           ",\"lmtPrice\":0,\"transactionType\":\"" + side +
           "\",\"orderType\":\"MKT\",\"IB_Ticker\":\"" + escapeJson(position.ticker) +
           "\",\"IB_PrimaryExchange\":\"" + escapeJson(position.primaryExchange) +
           "\",\"account\":\"" + escapeJson(account.name) + "\"}\n";
}

// An unfinished order of the account that would flatten the position: same ticker, and the side
// that sells a long position or covers a short one.
bool coveredByWorkingOrder(const ZBAccount& account, const ZBPosition& position) {
    const char* side = position.quantity > 0 ? "SELL" : "BUY";
    for (const ZBOrder& order : account.orders) {
        if (!order.completed && order.IB_Ticker == position.ticker &&
            order.transactionType == side) {
            return true;
        }
    }
    return false;
}

}  // namespace

void helperClient::checkIfWeShouldSellAll() {
    if (sellAll == SellAllMode::kSelling) {
        // A new session has just rebuilt the book. What the earlier orders did not sell (orders
        // never sent, cancelled while ostrel was away, or not placed yet when the connection
        // went) is sold once more; a position that a working order still covers is left to it.
        printlog("Selling what is left after the reconnection...");
        placeSellAllOrders(true);
        checkIfWeSoldEverything();
        return;
    }
    if (sellAll != SellAllMode::kArmed) return;
    sellAll = SellAllMode::kSelling;  // before any order goes out, so that no later call places
                                      // them again

    if (sellAllAccount[0] != '\0') {
        printlog("Selling account <<%s>>. Placing orders...", sellAllAccount);
        if (findAccount(sellAllAccount) == nullptr) {
            // Nothing can be sold, and "SOLD EVERYTHING" would tell a success: the parent is
            // told why instead, and the mode ends here.
            const std::string text = std::string("Selling account ") + sellAllAccount +
                                     " failed: no managed account has that code!";
            printlog("%s", text.c_str());
            zb_out_printf("{\"msgType\":\"error\",\"msg\":\"%s\"}\n", escapeJson(text).c_str());
            zb_out_flush();
            sellAll = SellAllMode::kOff;
            return;
        }
    } else {
        printlog("Selling everything. Placing orders...");
    }
    placeSellAllOrders(false);
    printlog("Placing orders (for selling everything) done.");
    // With nothing an order could sell (only remainders below one share) no fill will come to
    // end the mode: it ends now.
    checkIfWeSoldEverything();
}

void helperClient::placeSellAllOrders(bool onlyUncovered) {
    for (ZBAccount& account : m_accounts) {
        if (!isSelected(account)) continue;
        // By index: placing an order adds to the account's orders, never to its positions, but
        // nothing here should depend on that.
        for (size_t i = 0; i < account.positions.size(); i++) {
            ZBPosition& position = account.positions[i];
            if (position.quantity == 0) continue;
            reportUnsellableRemainder(account, position);
            if (zb_whole_shares(position.quantity) == 0) continue;
            if (onlyUncovered && coveredByWorkingOrder(account, position)) continue;
            if (position.ticker == "GDX" && position.primaryExchange.empty()) {
                position.primaryExchange = "ARCA";
            }
            if (onlyUncovered) {
                printlog("Position %s %s of %s is not covered by a working order: selling it",
                         account.name.c_str(), position.ticker.c_str(),
                         zb_shares_text(position.quantity).c_str());
            }
            openNewOrders(flattenLine(position, account).c_str());
        }
    }
}

void helperClient::checkIfWeSoldEverything() {
    if (sellAll != SellAllMode::kSelling) return;
    // While the start-up download runs the book is partial: positions and open orders not yet
    // received would look sold.
    if (accountsDownload != 0) return;
    for (const ZBAccount& account : m_accounts) {
        if (!isSelected(account)) continue;
        for (const ZBOrder& order : account.orders) {
            if (!order.completed) return;
        }
        // What is left below one share no order can sell: it does not hold the mode up.
        for (const ZBPosition& position : account.positions) {
            if (zb_whole_shares(position.quantity) != 0) return;
        }
    }
    for (const ZBAccount& account : m_accounts) {
        if (!isSelected(account)) continue;
        for (const ZBPosition& position : account.positions) {
            reportUnsellableRemainder(account, position);
        }
    }
    for (int i = 0; i < 10; i++) {
        printlog("!!!!!!!!!!!!!!!!!!!!!!!! SOLD EVERYTHING !!!!!!!!!!!!!!!!!!!!!!!!");
    }
    sellAll = SellAllMode::kOff;
}

void helperClient::reportUnsellableRemainder(const ZBAccount& account, const ZBPosition& position) {
    const double remainder = position.quantity - zb_whole_shares(position.quantity);
    if (zb_shares_equal(remainder, 0)) return;
    if (!sellAllRemaindersReported.emplace(account.name, position.ticker).second) return;
    const std::string shares = zb_shares_text(remainder);
    const std::string text = "Sell-all of account " + account.name + " leaves " + shares +
                             " shares of " + position.ticker +
                             ": an order cannot sell less than one share";
    printlog("%s", text.c_str());
    zb_out_printf(
        "{\"msgType\":\"warning\",\"account\":\"%s\",\"ticker\":\"%s\",\"quantity\":%s,"
        "\"msg\":\"%s\"}\n",
        escapeJson(account.name).c_str(), escapeJson(position.ticker).c_str(), shares.c_str(),
        escapeJson(text).c_str());
    zb_out_flush();
}
