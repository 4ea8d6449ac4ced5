// The broker's order callbacks. openOrder adopts orders this session does not hold yet (placed in
// TWS, or before a reconnection) and refreshes type, limit, status and commission; orderStatus
// carries fills and status and runs the completion check; completedOrder is only logged, unless it
// is an order of the ledger (ledger.cpp).
// The broker sends openOrder before the first orderStatus of an order, so orderStatus never
// adopts.
#include <cmath>
#include <ctime>
#include <string>

#include "diag/assertion.h"
#include "diag/log.h"
#include "fills/broker_numbers.h"
#include "session/client.h"

namespace {

// NaN never equals itself, so a NaN from the broker always counts as a change.
bool differs(double stored, double reported) {
    return !(stored == reported);
}

double limitOrNone(double lmtPrice) {
    return lmtPrice == UNSET_DOUBLE ? -1.0 : lmtPrice;
}

// TWS reports the order with other values than it had before the change: the change is taken. A
// report with the old values may still be one TWS sent before it saw the change (a market order's
// limit price is TWS's own and tells nothing).
bool reportsChangedValues(const ZBOrder& stored, const Order& order) {
    return order.orderType != stored.prevOrderType ||
           zb_whole_shares(order.totalQuantity) != stored.prevQuantity ||
           (order.orderType == "LMT" && differs(stored.prevLmtPrice, limitOrNone(order.lmtPrice)));
}

// True once for a change the broker has answered without refusing it: the parent is told that
// the change went through even when the answer equals what the record already holds.
bool takeChangeConfirmation(ZBOrder& order) {
    if (!order.changeUnconfirmed) return false;
    order.changeUnconfirmed = false;
    printlog("Order %ld: the broker took the change.", order.orderId);
    return true;
}

}  // namespace

void helperClient::openOrder(OrderId orderId, const Contract& contract, const Order& order,
                             const OrderState& orderState) {
    std::string warn;
    if (!orderState.warningText.empty()) warn = ", warn: " + orderState.warningText;
    if (orderState.commission == UNSET_DOUBLE) {
        printlog("OpenOrder [%s/%s]: Id: %ld, %s, (%s@%s): %s, %s, lmt: %g, q: %g, %s%s",
                 order.account.c_str(), order.clearingAccount.c_str(), orderId,
                 contract.symbol.c_str(), contract.secType.c_str(), contract.exchange.c_str(),
                 order.action.c_str(), order.orderType.c_str(), order.lmtPrice, order.totalQuantity,
                 orderState.status.c_str(), warn.c_str());
    } else {
        printlog(
            "OpenOrder [%s/%s]: Id: %ld, %s, (%s@%s): %s, %s, lmt: %g, q: %g, %s%s, "
            "commission: %f",
            order.account.c_str(), order.clearingAccount.c_str(), orderId, contract.symbol.c_str(),
            contract.secType.c_str(), contract.exchange.c_str(), order.action.c_str(),
            order.orderType.c_str(), order.lmtPrice, order.totalQuantity, orderState.status.c_str(),
            warn.c_str(), orderState.commission);
    }
    if (!order.faGroup.empty() || !order.faMethod.empty() || !order.faPercentage.empty() ||
        !order.faProfile.empty()) {
        printlog(
            "OpenOrder (Id: %ld) has fa data: Group: %s, Method: %s, Percentage: %s, "
            "Profile: %s",
            orderId, order.faGroup.c_str(), order.faMethod.c_str(), order.faPercentage.c_str(),
            order.faProfile.c_str());
    }

    const bool knownBefore = knownOrderIds.count(orderId) > 0;
    knownOrderIds.insert(orderId);
    std::string accountCode;
    ZBOrder* stored = getOrderById(orderId, accountCode);
    if (stored == nullptr && (m_accounts.empty() || nextOrderId < 0)) {
        printlog("NOT adding order, we do not have accounts yet. nrAccounts: %u, nextOrderId: %ld",
                 static_cast<unsigned>(m_accounts.size()), nextOrderId);
        return;
    }
    const bool adopting = stored == nullptr;
    if (adopting) {
        if (order.action != "BUY" && order.action != "SELL") {
            printlog("NOT adding order %ld: its action [%s] is neither BUY nor SELL.", orderId,
                     order.action.c_str());
            return;
        }
        // The broker reports only orders of the managed accounts; one that names another account
        // (or none, as some orders entered in TWS do) is left out rather than taken for a broken
        // book, which would end the process again on every reconnection.
        std::string code = order.account;
        trim(code);
        ZBAccount* account = findAccount(code);
        if (account == nullptr) {
            printlog("NOT adding order %ld: its account [%s] is not one of the managed accounts.",
                     orderId, order.account.c_str());
            return;
        }

        printlog("Adding this order to our orders list.");
        ZBOrder adopted;
        adopted.orderOpenedTs = 0;
        adopted.lastChangeTs = static_cast<int32_t>(time(nullptr));
        adopted.quantity = zb_whole_shares(order.totalQuantity);
        adopted.remaining = zb_shares_from_broker(order.totalQuantity);
        adopted.lmtPrice = limitOrNone(order.lmtPrice);
        adopted.IB_Ticker = contract.symbol;
        adopted.transactionType = order.action;
        adopted.orderType = order.orderType;
        adopted.orderId = orderId;
        adopted.faProfile = order.faProfile;
        adopted.orderRef = order.orderRef;
        adopted.commission = orderState.commission;
        // Shares filled before this session: their executions were an earlier session's news.
        // When the broker does not say, the first orderStatus does.
        const double before = order.filledQuantity;
        adopted.filledAtAdoption = std::isfinite(before) && before != UNSET_DOUBLE && before >= 0
                                       ? zb_shares_from_broker(before)
                                       : -1;
        // Only executions from before this process started count as before the adoption. An
        // order first reported after the download was entered in TWS since: every share it has
        // filled is news, and its fills are waited for. TWS reporting again an order this process
        // knew (one acknowledged already) keeps the broker's count: its fills went out before.
        // So is one first reported on a later connection: an earlier download had every order
        // working then, so this one was entered while ostrel was away.
        const bool enteredSince =
            (downloadStarted && accountsDownload == 0) || downloadCompletedInProcess;
        if (enteredSince && !knownBefore) adopted.filledAtAdoption = 0;
        adopted.adoptionStatusDue = accountsDownload != 0;
        account->orders.push_back(adopted);

        stored = getOrderById(orderId, accountCode);
        ZB_ASSERT_MSG(stored != nullptr, "Adopted order %ld is not in the book", orderId);
        if (!stored->faProfile.empty()) {
            printlog("Detected allocation order placed in TWS, requesting FA profiles...");
            client->requestFA(PROFILES);
        }
    }

    // Reported open: an order of the ledger is working at the broker.
    stored->awaitingBroker = false;
    stored->acceptedByBroker = true;
    if (stored->changeAwaitingTws && reportsChangedValues(*stored, order)) {
        stored->changeAwaitingTws = false;
    }
    if (order.permId > 0) stored->permId = order.permId;
    bool changed = false;
    if (differs(stored->commission, orderState.commission)) {
        stored->commission = orderState.commission;
        changed = true;
    }
    if (stored->status != orderState.status) {
        stored->status = orderState.status;
        changed = true;
    }
    double lmtPrice = limitOrNone(order.lmtPrice);
    if (differs(stored->lmtPrice, lmtPrice)) {
        stored->lmtPrice = lmtPrice;
        changed = true;
    }
    if (stored->orderType != order.orderType) {
        stored->orderType = order.orderType;
        changed = true;
    }
    // The profile is bookkeeping for the allocation logic, not news for the parent.
    if (stored->faProfile != order.faProfile) stored->faProfile = order.faProfile;
    if (stored->takeBrokerOrderRef(order.orderRef)) changed = true;
    if (takeChangeConfirmation(*stored)) {
        stored->lastChangeTs = static_cast<int32_t>(time(nullptr));
        changed = true;
    }

    // The broker may say Filled or Cancelled here and never send the orderStatus to match.
    bool finalStatus = stored->status == "Filled" || isCancelledStatus(stored->status);
    bool completedNow = false;
    if (finalStatus && !stored->completed &&
        checkCompletion(*stored, accountCode, "openOrder", false)) {
        changed = true;
        completedNow = true;
    }

    // During the download an adoption is no news: the accounts message lists the order. A change
    // of an order the parent knows, or an adopted order's completion, is held back until then.
    if (changed && (accountsDownload == 0 || !adopting || completedNow)) {
        sendOrderStatus(*stored, accountCode);
    }
    // An order entered in TWS that filled at once: its executions came first and were held.
    // They are taken once the parent has the order, as the fills of any order are.
    if (adopting) matchHeldExecutions(orderId);
}

void helperClient::orderStatus(OrderId orderId, const std::string& status, double filled,
                               double remaining, double avgFillPrice, int permId, int parentId,
                               double lastFillPrice, int clientId, const std::string& whyHeld,
                               double /*mktCapPrice*/) {
    printlog(
        "OrderStatus. orderId: %ld [%d], Status: %s, Filled: %g, Remaining: %g, "
        "AvgFillPrice: %g, PermId: %d, LastFillPrice: %g, ClientId: %d, WhyHeld: %s",
        orderId, parentId, status.c_str(), filled, remaining, avgFillPrice, permId, lastFillPrice,
        clientId, whyHeld.c_str());

    knownOrderIds.insert(orderId);
    std::string accountCode;
    ZBOrder* stored = getOrderById(orderId, accountCode);
    if (stored == nullptr) {
        if (m_accounts.empty() || nextOrderId < 0) {
            printlog(
                "Ignoring order, we do not have accounts yet. nrAccounts: %u, nextOrderId: "
                "%ld",
                static_cast<unsigned>(m_accounts.size()), nextOrderId);
        } else {
            printlog("WARNING: order not found! Assumption about messages order is not valid!!");
        }
        return;
    }

    if (stored->filledAtAdoption < 0) stored->filledAtAdoption = zb_shares_from_broker(filled);
    const bool adoptionStatus = stored->adoptionStatusDue && accountsDownload != 0;
    stored->adoptionStatusDue = false;
    stored->awaitingBroker = false;
    stored->acceptedByBroker = true;
    if (permId > 0) stored->permId = permId;

    bool changed = false;
    // The counts keep their fraction; the order's quantity is whole shares, and a sum such as
    // 0.3 + 9.7 that misses 10 by a rounding error is still 10.
    filled = zb_shares_from_broker(filled);
    remaining = zb_shares_from_broker(remaining);
    if (differs(stored->filled, filled)) {
        stored->filled = filled;
        changed = true;
    }
    if (differs(stored->remaining, remaining)) {
        stored->remaining = remaining;
        changed = true;
    }
    const int32_t quantity = zb_whole_shares(filled + remaining);
    if (stored->quantity != quantity) {
        stored->quantity = quantity;
        changed = true;
    }
    if (differs(stored->avgFilledPrice, avgFillPrice)) {
        stored->avgFilledPrice = avgFillPrice;
        changed = true;
    }
    if (stored->status != status) {
        stored->status = status;
        changed = true;
    }

    if (takeChangeConfirmation(*stored)) changed = true;
    const bool completedNow = checkCompletion(*stored, accountCode, "orderStatus", false);
    if (completedNow) changed = true;

    if (changed && adoptionStatus && !completedNow) {
        // The filled shares and the average an openOrder lacks: the parent first sees the order
        // in the accounts message, with them, so nothing changed for it.
        stored->lastChangeTs = static_cast<int32_t>(time(nullptr));
        printlog("Order %ld: the status of its adoption, shown by the accounts message.", orderId);
    } else if (changed) {
        stored->lastChangeTs = static_cast<int32_t>(time(nullptr));
        sendOrderStatus(*stored, accountCode);
    } else {
        printlog("Nothing changed. Will not send a status message.");
    }
}

void helperClient::completedOrder(const Contract& contract, const Order& order,
                                  const OrderState& orderState) {
    printlog(
        "completedOrder [%s/%s, id: %ld]: %s, (%s@%s): %s, %s, (quantity: %g, Status: %s). "
        "Completed time:%s, completed status: %s.",
        order.account.c_str(), order.clearingAccount.c_str(), order.orderId,
        contract.symbol.c_str(), contract.secType.c_str(), contract.exchange.c_str(),
        order.action.c_str(), order.orderType.c_str(), order.totalQuantity,
        orderState.status.c_str(), orderState.completedTime.c_str(),
        orderState.completedStatus.c_str());
    if (orderState.commission != UNSET_DOUBLE || orderState.minCommission != UNSET_DOUBLE ||
        orderState.maxCommission != UNSET_DOUBLE) {
        printlog(
            "completedOrder: commission: %g, minCommission:%g, maxCommission: %g, "
            "commission currency: %s",
            orderState.commission, orderState.minCommission, orderState.maxCommission,
            orderState.commissionCurrency.c_str());
    } else {
        printlog(
            "completedOrder [%s/%s, id: %ld]: commission, minCommission and maxCommission "
            "are all UNSET_DOUBLE",
            order.account.c_str(), order.clearingAccount.c_str(), order.orderId);
    }
    if (order.faGroup.empty() && order.faMethod.empty() && order.faPercentage.empty() &&
        order.faProfile.empty()) {
        printlog("completedOrder has NO fa data.");
    } else {
        printlog("completedOrder has fa data: Group: %s, Method: %s, Percentage: %s, Profile: %s",
                 order.faGroup.c_str(), order.faMethod.c_str(), order.faPercentage.c_str(),
                 order.faProfile.c_str());
    }
    if (!order.orderRef.empty()) {
        printlog("completedOrder [%s, permId: %ld]: orderRef: %s", order.account.c_str(),
                 static_cast<long>(order.permId), order.orderRef.c_str());
    }
    // An order the parent was told about that finished while ostrel was away is news; any
    // other completed order is only logged.
    bringBackCompletedOrder(order, orderState);
}
