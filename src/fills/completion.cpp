// Completion of an order: the broker is done with it (Filled, or one of the cancelled statuses)
// and every fill it has reported has reached the parent with its commission. Completion is
// permanent, so callers report a completed order again on every later status update or
// commission. An order whose final status waits too long for its fills makes the session ask the
// broker once for the executions; when that answer ends and fills are still missing, the order
// completes with a warning, so that nothing waits for ever.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "diag/log.h"
#include "fills/broker_numbers.h"
#include "protocol/numbers.h"
#include "protocol/output.h"
#include "session/client.h"

namespace {

// How long a final status may wait for its fills before the executions are asked for.
const int64_t kMissingFillsWaitMs = 5000;
// How long that request may go unanswered: a refusal the session could not trace, or a lost
// answer, must not leave the order waiting for ever.
const int64_t kExecutionsAnswerWaitMs = 10000;

const char kFillsNotReported[] = "Fills not all reported by the broker";

}  // namespace

bool isCancelledStatus(const std::string& status) {
    // ApiCancelled: cancelled before TWS sent the order on; Inactive: TWS or the exchange will
    // not work it. Both are as final as Cancelled, and with either the order would otherwise
    // never complete and never be acknowledged.
    return status == "Cancelled" || status == "ApiCancelled" || status == "Inactive";
}

bool ZBOrder::orderIsNowCompleted(const std::string& accountCode) {
    if (completed) {
        printlog("orderIsNowCompleted: already completed");
        return true;
    }
    printlog("orderIsNowCompleted[%ld]++ (nrTransactions: %u)", orderId,
             static_cast<unsigned>(transactions.size()));
    completed = false;

    const bool isFilled = status == "Filled";
    const bool isCancelled = isCancelledStatus(status);
    if (isFilled || isCancelled) {
        char orderCommission[32];
        if (commission == UNSET_DOUBLE) {
            snprintf(orderCommission, sizeof orderCommission, "null");
        } else {
            snprintf(orderCommission, sizeof orderCommission, "%f", commission);
        }
        printlog(
            "orderIsNowCompleted[%ld]: Order is %s, so checking if it is completed. "
            "Order's commission: %s",
            orderId, isFilled ? "filled" : "cancelled", orderCommission);

        double calculatedCommission = 0.0;
        ZBShareSum reported;
        bool allKnown = true;
        for (const ZBTransaction& fill : transactions) {
            if (fill.execId.empty()) {
                printlog("orderIsNowCompleted[%ld]: At least one execDetails is missing.", orderId);
                allKnown = false;
                break;
            }
            if (fill.commission == UNSET_DOUBLE) {
                printlog(
                    "orderIsNowCompleted[%ld]: Commission report is missing for execution "
                    "%s. Order NOT completed.",
                    orderId, fill.execId.c_str());
                allKnown = false;
                break;
            }
            printlog("orderIsNowCompleted[%ld]: %s, shares: %s, commission: %f", orderId,
                     fill.execId.c_str(), zb_shares_text(fill.quantity).c_str(), fill.commission);
            calculatedCommission += fill.commission;
            if (!fill.beforeAdoption) reported.add(fill.quantity);
        }
        // What the broker says was filled, less what an adopted order had filled before this
        // session knew it (those executions were reported to an earlier session). A Filled
        // order filled its quantity, or more when the broker's count has a fraction the whole
        // quantity lacks (an order entered in TWS for 2.5 shares).
        const double before = sharesBeforeAdoption();
        const double total = isFilled ? std::max(static_cast<double>(quantity), filled) : filled;
        const double expected = total - before;
        if (allKnown && !zb_shares_reach(reported.total(), expected)) {
            printlog(
                "orderIsNowCompleted[%ld]: fills of %s shares reported, %s expected. "
                "Order NOT completed.",
                orderId, zb_shares_text(reported.total()).c_str(),
                zb_shares_text(expected).c_str());
            allKnown = false;
        }
        if (allKnown) {
            completed = true;
            // openOrder may say Filled without an orderStatus to follow; the fills then tell. A
            // count the broker gave with a fraction is not cut back to the whole quantity.
            if (isFilled && (filled < quantity || remaining != 0)) {
                printlog(
                    "orderIsNowCompleted[%ld]: Filled with every fill reported: filled %s "
                    "-> %s, remaining %s -> 0.",
                    orderId, zb_shares_text(filled).c_str(), zb_shares_text(total).c_str(),
                    zb_shares_text(remaining).c_str());
                filled = total;
                remaining = 0;
                // The last orderStatus, if any, priced only the shares filled by then; fills that
                // make up the whole quantity give the exact average.
                takeAverageFromFills(total);
            }
        } else if (fillsMissingSinceMs == 0) {
            fillsMissingSinceMs = zb_steady_ms();
        }

        char commissionText[32];
        std::string warningSuffix = processWarningAndComission(commissionText);
        printlog(
            "orderIsNowCompleted[%ld]: %s, completed: %s, calculatedCommission: %f, "
            "order's commission: %s. NrTransactions: %u%s",
            orderId, status.c_str(), completed ? "yes" : "no", calculatedCommission, commissionText,
            static_cast<unsigned>(transactions.size()), warningSuffix.c_str());
    }

    // Fills booked on the advisor account reach the parent only as the client accounts' lines,
    // and those need the order's split: without it the order is not complete yet (the profiles
    // are asked for on adoption; the wait for missing fills ends a wait that never ends).
    if (completed && !faProfile.empty() && allocatedAccounts.empty() &&
        advisorBookedShares(accountCode) > kShareTolerance) {
        printlog(
            "orderIsNowCompleted[%ld]: %s shares booked on the advisor account wait for the "
            "order's allocation. Order NOT completed.",
            orderId, zb_shares_text(advisorBookedShares(accountCode)).c_str());
        completed = false;
        if (fillsMissingSinceMs == 0) fillsMissingSinceMs = zb_steady_ms();
    }

    // Shares booked on the advisor account are spread over the client accounts the broker did not
    // book: then executions on client accounts need not add up to the order.
    if (completed && !isCancelled && !faProfile.empty() && distributed &&
        zb_shares_equal(advisorBookedShares(accountCode), 0)) {
        const double distribQuantity = getAllocatedQuantity(accountCode);
        if (!zb_shares_equal(distribQuantity, quantity) && !zb_shares_equal(distribQuantity, 0)) {
            printlog(
                "orderIsNowCompleted[%ld]: distribQuantity (%s) is different from order "
                "quantity (%d) and is not zero. Order not complete.",
                orderId, zb_shares_text(distribQuantity).c_str(), quantity);
            completed = false;
        }
    }

    printlog("orderIsNowCompleted[%ld]-- (%d)", orderId, completed ? 1 : 0);
    return completed;
}

void ZBOrder::takeAverageFromFills(double shares) {
    ZBShareSum counted;
    double value = 0;
    for (const ZBTransaction& fill : transactions) {
        if (!(fill.quantity > 0) || !(fill.price > 0)) continue;
        counted.add(fill.quantity);
        value += fill.quantity * fill.price;
    }
    const double total = counted.total();
    if (total > 0 && (zb_shares_reach(total, shares) || avgFilledPrice == 0)) {
        avgFilledPrice = value / total;
    }
}

bool helperClient::checkCompletion(ZBOrder& order, const std::string& accountCode,
                                   const char* caller, bool report) {
    if (!order.orderIsNowCompleted(accountCode)) return false;
    ZBAccount& account = getAccount(accountCode, 1);
    // An allocated order's lines go out before the status that says it is complete.
    if (account.isAdvisor && !order.faProfile.empty()) {
        processCompletedAllocatedOrder(account, order);
    }
    if (report) sendOrderStatus(order, accountCode);
    checkIfWeSoldEverything();
    printlog("Order %ld is complete (in %s). isAdvisor: %d, faProfile: [%s]. ia account: %s",
             order.orderId, caller, account.isAdvisor ? 1 : 0, order.faProfile.c_str(),
             accountCode.c_str());
    return true;
}

void helperClient::requestMissingFills(int64_t nowMs) {
    std::vector<ZBOrder*> due;
    std::vector<int64_t> unanswered;
    for (ZBAccount& account : m_accounts) {
        for (ZBOrder& order : account.orders) {
            if (order.completed) continue;
            if (order.executionsRequestId >= 0) {
                if (nowMs - order.executionsRequestedMs >= kExecutionsAnswerWaitMs) {
                    unanswered.push_back(order.executionsRequestId);
                }
            } else if (order.fillsMissingSinceMs != 0 &&
                       nowMs - order.fillsMissingSinceMs >= kMissingFillsWaitMs) {
                due.push_back(&order);
            }
        }
    }
    for (int64_t reqId : unanswered) endExecutionsWait(reqId, "no answer in time");
    if (!unanswered.empty()) zb_out_flush();
    if (due.empty()) return;
    // One request serves every order that is due now.
    const int64_t reqId = takeNextId();
    for (ZBOrder* order : due) {
        order->executionsRequestId = reqId;
        order->executionsRequestedMs = nowMs;
        printlog(
            "Order %ld is %s but its fills are not all reported; requesting the executions "
            "(reqId %ld)",
            order->orderId, order->status.c_str(), reqId);
    }
    client->reqExecutions(static_cast<int>(reqId), ExecutionFilter());
}

bool helperClient::endExecutionsWait(int64_t reqId, const char* why) {
    bool waited = false;
    for (ZBAccount& account : m_accounts) {
        const std::string accountCode = account.name;
        for (size_t i = 0; i < account.orders.size(); ++i) {
            ZBOrder& order = account.orders[i];
            if (order.completed || order.executionsRequestId != reqId) continue;
            waited = true;
            if (checkCompletion(order, accountCode, "execDetailsEnd", true)) continue;
            // The broker has said all it will: the parent is told, and nothing waits for ever.
            printlog(
                "Order %ld: the broker's executions request %ld is over (%s) and fills are "
                "still missing; completing it with a warning",
                order.orderId, reqId, why);
            order.warning = kFillsNotReported;
            order.warningCode = 0;
            order.completed = true;
            if (account.isAdvisor && !order.faProfile.empty()) {
                processCompletedAllocatedOrder(account, order);
            }
            sendOrderStatus(order, accountCode);
            checkIfWeSoldEverything();
        }
    }
    return waited;
}

bool helperClient::endDownloadExecutions(int64_t reqId, const char* what) {
    if (downloadExecutionsReqId < 0 || reqId != downloadExecutionsReqId) return false;
    // The day's executions are one of the start-up download's answers.
    downloadExecutionsReqId = -1;
    if (accountsDownload > 0) --accountsDownload;
    printlog("Received %s. accountsDownload status: %d", what, accountsDownload);
    if (accountsDownload == 0) downloadComplete();
    return true;
}

void helperClient::execDetailsEnd(int reqId) {
    printlog("execDetailsEnd. reqId: %d", reqId);
    endExecutionsWait(reqId, "its end");
    endDownloadExecutions(reqId, "execDetailsEnd");
    zb_out_flush();
}
