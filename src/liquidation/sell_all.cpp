// Sell-all mode: once the start-up download is complete, flatten every position of the chosen
// account (or of every account) with market orders, then watch the book until those accounts
// hold nothing and have no unfinished order. The mode lives in process-wide globals, so a
// reconnection does not place the orders again: it sells only what no working order covers.
#include <cstdint>
#include <cstring>
#include <string>

#include "diag/log.h"
#include "protocol/escape.h"
#include "session/client.h"
#include "shell/process_state.h"

namespace {

bool isSelected(const ZBAccount& account) {
    return sellAllAccount[0] == '\0' || account.name == sellAllAccount;
}

// The same line a parent would send. A long position is sold; a short one is covered with a buy
// of its size, since the broker refuses a sell of a negative quantity.
std::string flattenLine(const ZBPosition& position, const ZBAccount& account) {
    const int64_t quantity = position.quantity;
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
    } else {
        printlog("Selling everything. Placing orders...");
    }
    placeSellAllOrders(false);
    printlog("Placing orders (for selling everything) done.");
}

void helperClient::placeSellAllOrders(bool onlyUncovered) {
    for (ZBAccount& account : m_accounts) {
        if (!isSelected(account)) continue;
        // By index: placing an order adds to the account's orders, never to its positions, but
        // nothing here should depend on that.
        for (size_t i = 0; i < account.positions.size(); i++) {
            ZBPosition& position = account.positions[i];
            if (position.quantity == 0) continue;
            if (onlyUncovered && coveredByWorkingOrder(account, position)) continue;
            if (position.ticker == "GDX" && position.primaryExchange.empty()) {
                position.primaryExchange = "ARCA";
            }
            if (onlyUncovered) {
                printlog("Position %s %s of %d is not covered by a working order: selling it",
                         account.name.c_str(), position.ticker.c_str(), position.quantity);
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
        for (const ZBPosition& position : account.positions) {
            if (position.quantity != 0) return;
        }
    }
    for (int i = 0; i < 10; i++) {
        printlog("!!!!!!!!!!!!!!!!!!!!!!!! SOLD EVERYTHING !!!!!!!!!!!!!!!!!!!!!!!!");
    }
    sellAll = SellAllMode::kOff;
}
