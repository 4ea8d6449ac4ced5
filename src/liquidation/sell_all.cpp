// Sell-all mode: once the start-up download is complete, flatten every position of the chosen
// account (or of every account) with market orders, then watch the book until those accounts
// hold nothing and have no unfinished order. The mode lives in process-wide globals, so a
// reconnection continues watching instead of placing the orders again.
#include <cstdint>
#include <cstring>
#include <string>

#include "diag/log.h"
#include "protocol/escape.h"
#include "session/client.h"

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

}  // namespace

void helperClient::checkIfWeShouldSellAll() {
    if (sellAll == 1) {
        // A new session has just rebuilt the book: it may already be flat.
        checkIfWeSoldEverything();
        return;
    }
    if (sellAll != 2) return;
    sellAll = 1;  // before any order goes out, so that no later call places them again

    if (sellAllAccount[0] != '\0') {
        printlog("Selling account <<%s>>. Placing orders...", sellAllAccount);
    } else {
        printlog("Selling everything. Placing orders...");
    }
    for (ZBAccount& account : m_accounts) {
        if (!isSelected(account)) continue;
        // By index: placing an order adds to the account's orders, never to its positions, but
        // nothing here should depend on that.
        for (size_t i = 0; i < account.positions.size(); i++) {
            ZBPosition& position = account.positions[i];
            if (position.quantity == 0) continue;
            if (position.ticker == "GDX" && position.primaryExchange.empty()) {
                position.primaryExchange = "ARCA";
            }
            openNewOrders(flattenLine(position, account).c_str());
        }
    }
    printlog("Placing orders (for selling everything) done.");
}

void helperClient::checkIfWeSoldEverything() {
    if (sellAll != 1) return;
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
    sellAll = 0;
}
