// Completion of an order: the broker is done with it and every fill the program reports has been
// reported. Completion is permanent, so callers report a completed order again on every later
// status update or commission.
#include <cstdint>
#include <cstdio>

#include "diag/log.h"
#include "session/client.h"

bool ZBOrder::orderIsNowCompleted(const std::string& accountCode) {
    if (completed) {
        printlog("orderIsNowCompleted: already completed");
        return true;
    }
    printlog("orderIsNowCompleted[%ld]++ (nrTransactions: %u)", orderId,
             static_cast<unsigned>(transactions.size()));
    completed = false;

    if (remaining == 0 && status == "Filled") {
        char orderCommission[32];
        if (commission == UNSET_DOUBLE) {
            snprintf(orderCommission, sizeof orderCommission, "null");
        } else {
            snprintf(orderCommission, sizeof orderCommission, "%f", commission);
        }
        printlog("orderIsNowCompleted[%ld]: Order is filled, so checking if it is completed. "
                 "Order's commission: %s",
                 orderId, orderCommission);

        double calculatedCommission = 0.0;
        bool allKnown = true;
        for (const ZBTransaction& fill : transactions) {
            if (fill.execId.empty()) {
                printlog("orderIsNowCompleted[%ld]: At least one execDetails is missing.",
                         orderId);
                allKnown = false;
                break;
            }
            // A fill below one share is kept with quantity 0 (see execDetails); it still needs
            // its commission like any other fill.
            if (fill.commission == UNSET_DOUBLE) {
                printlog("orderIsNowCompleted[%ld]: Commission report is missing for execution "
                         "%s. Order NOT completed.",
                         orderId, fill.execId.c_str());
                allKnown = false;
                break;
            }
            printlog("orderIsNowCompleted[%ld]: %s, shares: %d, commission: %f", orderId,
                     fill.execId.c_str(), fill.quantity, fill.commission);
            calculatedCommission += fill.commission;
        }
        if (allKnown) completed = true;

        char commissionText[32];
        std::string warningSuffix = processWarningAndComission(commissionText);
        printlog("orderIsNowCompleted[%ld]: Filled, completed: %s, calculatedCommission: %f, "
                 "order's commission: %s. NrTransactions: %u%s",
                 orderId, completed ? "yes" : "no", calculatedCommission, commissionText,
                 static_cast<unsigned>(transactions.size()), warningSuffix.c_str());
    }

    if (status == "Cancelled") {
        printlog("orderIsNowCompleted[%ld]: Marking cancelled order as completed.", orderId);
        completed = true;
    } else if (completed && !faProfile.empty() && distributed) {
        int64_t sum = 0;
        for (const ZBTransaction& fill : transactions) {
            if (!fill.beneficiaryAccount.empty() && fill.beneficiaryAccount != accountCode) {
                sum += fill.quantity;
            }
        }
        int32_t distribQuantity = static_cast<int32_t>(
            sum > INT32_MAX ? INT32_MAX : (sum < INT32_MIN ? INT32_MIN : sum));
        if (sum != quantity && sum != 0) {
            printlog("orderIsNowCompleted[%ld]: distribQuantity (%d) is different from order "
                     "quantity (%d) and is not zero. Order not complete.",
                     orderId, distribQuantity, quantity);
            completed = false;
        }
    }

    printlog("orderIsNowCompleted[%ld]-- (%d)", orderId, completed ? 1 : 0);
    return completed;
}
