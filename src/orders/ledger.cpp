// The order ledger: the orders the parent has been told about and has not acknowledged, kept
// across connections. Each session's book dies with it, but TWS keeps working the orders while
// ostrel is away: they fill, get cancelled, or never arrived. When the next session's download
// starts, the ledger's orders go back into the book with the fills already reported; the broker's
// open orders, completed orders and the day's executions then update them like any other order
// (an execution id the order already holds is not reported again), and what the broker did not
// report at all is settled when the download ends.
#include <algorithm>
#include <cmath>
#include <ctime>
#include <string>
#include <unordered_set>
#include <vector>

#include "diag/log.h"
#include "fills/broker_numbers.h"
#include "session/client.h"

std::vector<ZBLedgerOrder> orderLedger;
std::unordered_set<int64_t> knownOrderIds;
bool downloadCompletedInProcess = false;

namespace {

const char kNotFound[] = "Not found at the broker after the reconnection";

// What the order has filled by what the parent knows: its fills, and of the shares it had filled
// when it was adopted, those no fill stands for.
double reportedShares(const ZBOrder& order) {
    ZBShareSum shares;
    shares.add(order.sharesBeforeAdoption());
    for (const ZBTransaction& fill : order.transactions)
        if (!fill.execId.empty() && !fill.beforeAdoption) shares.add(fill.quantity);
    return shares.total();
}

}  // namespace

void helperClient::restoreLedgerOrders() {
    // requestStuff can run twice in a session (a second account list): the orders come back once.
    if (ledgerRestored) return;
    ledgerRestored = true;
    std::vector<ZBLedgerOrder> notHere;
    for (const ZBLedgerOrder& entry : orderLedger) {
        ZBAccount* account = findAccount(entry.account);
        if (account == nullptr) {
            printlog(
                "Order %ld of the ledger stays out of the book: account %s is not managed in "
                "this session",
                entry.order.orderId, entry.account.c_str());
            notHere.push_back(entry);
            continue;
        }
        ZBOrder order = entry.order;
        order.awaitingBroker = !order.completed;
        // Waits and requests of the earlier session mean nothing to this one.
        order.fillsMissingSinceMs = 0;
        order.executionsRequestId = -1;
        order.executionsRequestedMs = 0;
        order.adoptionStatusDue = false;
        // This session's fill index has never seen the order's transactions.
        order.transactionsIndexed = 0;
        for (ZBTransaction& fill : order.transactions) fill.redelivered = false;
        printlog(
            "Order %ld of the ledger is back in the book: %s %s %s %d, status %s, %u fill(s), "
            "completed: %s",
            order.orderId, entry.account.c_str(), order.transactionType.c_str(),
            order.IB_Ticker.c_str(), order.quantity, order.status.c_str(),
            static_cast<unsigned>(order.transactions.size()), order.completed ? "true" : "false");
        // A restarted TWS may announce a lower next id: ours must never meet an order of the
        // ledger.
        if (order.orderId >= nextOrderId) nextOrderId = order.orderId + 1;
        account->orders.push_back(order);
    }
    // The orders in the book are taken back into the ledger when the connection ends.
    orderLedger.swap(notHere);
    // Executions that came before the download started waited for their order; only the orders
    // some of them wait for are matched, in book order.
    if (heldExecutions.empty()) return;
    std::unordered_set<int64_t> held;
    for (const ZBHeldExecution& execution : heldExecutions)
        held.insert(execution.execution.orderId);
    std::vector<int64_t> ids;
    for (const ZBAccount& account : m_accounts) {
        for (const ZBOrder& order : account.orders) {
            if (held.count(order.orderId) != 0) ids.push_back(order.orderId);
        }
    }
    for (int64_t id : ids) matchHeldExecutions(id);
}

void helperClient::saveLedgerOrders() {
    // A session that never got its accounts holds none of the ledger's orders.
    if (!ledgerRestored) return;
    ledgerRestored = false;
    for (const ZBAccount& account : m_accounts) {
        for (const ZBOrder& order : account.orders) orderLedger.push_back({account.name, order});
    }
    printlog("Order ledger: %u order(s) kept for the next connection",
             static_cast<unsigned>(orderLedger.size()));
}

bool helperClient::bringBackCompletedOrder(const Order& order, const OrderState& orderState) {
    // A completed order carries no order id; its perm id is what ties it to ours.
    if (order.permId <= 0) return false;
    for (ZBAccount& account : m_accounts) {
        const std::string accountCode = account.name;
        for (ZBOrder& stored : account.orders) {
            if (!stored.awaitingBroker || stored.permId != order.permId) continue;
            stored.awaitingBroker = false;
            stored.acceptedByBroker = true;
            printlog(
                "completedOrder: order %ld of the ledger (permId %ld) finished while ostrel "
                "was away: %s",
                stored.orderId, order.permId, orderState.status.c_str());
            stored.status = orderState.status;
            const double filled = order.filledQuantity;
            if (std::isfinite(filled) && filled != UNSET_DOUBLE && filled >= 0) {
                stored.filled = zb_shares_from_broker(filled);
                stored.remaining =
                    stored.quantity > stored.filled ? stored.quantity - stored.filled : 0;
            }
            // Neither a completed order nor the executions carry the average price: the fills do.
            stored.takeAverageFromFills(stored.filled);
            if (orderState.commission != UNSET_DOUBLE) stored.commission = orderState.commission;
            stored.takeBrokerOrderRef(order.orderRef);
            stored.lastChangeTs = static_cast<int32_t>(time(nullptr));
            if (!checkCompletion(stored, accountCode, "completedOrder", true)) {
                sendOrderStatus(stored, accountCode);
            }
            return true;
        }
    }
    return false;
}

void helperClient::reconcileLedgerOrders() {
    for (ZBAccount& account : m_accounts) {
        const std::string accountCode = account.name;
        for (size_t i = 0; i < account.orders.size(); ++i) {
            ZBOrder& order = account.orders[i];
            if (!order.awaitingBroker) continue;
            order.awaitingBroker = false;
            order.lastChangeTs = static_cast<int32_t>(time(nullptr));
            // Neither open nor completed at the broker (or a broker without completed orders):
            // the executions tell what became of it, if they cover it.
            const double reported = reportedShares(order);
            if (order.quantity > 0 && zb_shares_reach(reported, order.quantity)) {
                printlog(
                    "Order %ld of the ledger was not reported by the broker; its executions "
                    "cover it: Filled",
                    order.orderId);
                order.status = "Filled";
                // An order adopted with a fractional size filled its fraction too.
                order.filled = std::max(static_cast<double>(order.quantity), reported);
                order.remaining = 0;
                order.takeAverageFromFills(order.filled);
                if (!checkCompletion(order, accountCode, "reconnection", true)) {
                    sendOrderStatus(order, accountCode);
                }
                continue;
            }
            printlog("Order %ld of the ledger: %s", order.orderId, kNotFound);
            order.warning = kNotFound;
            order.warningCode = 0;
            order.completed = true;
            // What an allocated order filled on the advisor account reaches the parent only as
            // its client accounts' lines, written before the status that completes it.
            if (account.isAdvisor && !order.faProfile.empty()) {
                processCompletedAllocatedOrder(account, order);
            }
            sendOrderStatus(order, accountCode);
            checkIfWeSoldEverything();
        }
    }
}
