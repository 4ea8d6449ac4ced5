// Commission reports joined with their executions by execution id. A commission that meets its
// transaction reports the fill (addTransaction, or updateTransaction for an allocation line that
// was reported before) and runs the completion check; one that comes before its execution waits
// in orphanCommissions until execDetails applies it.
#include <cmath>
#include <string>

#include "diag/assertion.h"
#include "diag/log.h"
#include "fills/broker_numbers.h"
#include "protocol/escape.h"
#include "protocol/numbers.h"
#include "protocol/output.h"
#include "session/client.h"

namespace {

// The texts of a transaction message; the account is the beneficiary's where there is one.
struct FillTexts {
    FillTexts(const std::string& accountCode, const ZBOrder& order, const ZBTransaction& fill)
        : account(accountCode), order(order), fill(fill) {
        fill.comissionToTxt(commission);
        // A NaN commission counts as known, but "nan" is no JSON number.
        commissionJson = std::isfinite(fill.commission) ? commission : "null";
    }

    const std::string& account;
    const ZBOrder& order;
    const ZBTransaction& fill;
    char commission[32];
    const char* commissionJson;
};

void appendJsonDouble(std::string& line, double value) {
    if (std::isfinite(value)) {
        zb_append_fixed6(line, value);
    } else {
        line += "null";
    }
}

// The single-account forms carry the execution id last; an update also names the id it replaces.
// Allocation lines are keyed by their zobraId instead. Built in a buffer that keeps its capacity:
// a burst of fills allocates nothing here.
void writeTransaction(const char* msgType, const FillTexts& texts, bool withZobraId,
                      const std::string& replaces) {
    static thread_local std::string line;
    const ZBOrder& order = texts.order;
    const ZBTransaction& fill = texts.fill;
    line.assign("{\"msgType\":\"");
    line += msgType;
    line += "\",\"account\":\"";
    appendEscapedJson(line, texts.account);
    line += "\",\"orderId\":";
    zb_append_integer(line, order.orderId);
    if (!order.orderRef.empty()) line += order.orderRefKey();
    line += ",\"IB_Ticker\":\"";
    appendEscapedJson(line, order.IB_Ticker);
    line += "\",\"transactionType\":\"";
    appendEscapedJson(line, order.transactionType);
    line += "\",\"orderType\":\"";
    appendEscapedJson(line, order.orderType);
    line += "\",\"lmtPrice\":";
    appendJsonDouble(line, order.lmtPrice);
    line += ",\"quantity\":";
    zb_append_shares(line, fill.quantity);
    line += ",\"price\":";
    appendJsonDouble(line, fill.price);
    line += ",\"commission\":";
    line += texts.commissionJson;
    if (withZobraId) {
        line += ",\"zobraId\":\"";
        appendEscapedJson(line, fill.zobraId);
        line += '"';
    } else {
        line += ",\"execId\":\"";
        appendEscapedJson(line, fill.execId);
        line += '"';
        if (!replaces.empty()) {
            line += ",\"replacesExecId\":\"";
            appendEscapedJson(line, replaces);
            line += '"';
        }
    }
    line += "}\n";
    zb_out_write(line.data(), line.size());
}

}  // namespace

void helperClient::commissionReport(const CommissionReport& report) {
    if (report.commission == UNSET_DOUBLE) {
        printlog("commissionReport: commission is UNSET_DOUBLE for exec %s", report.execId.c_str());
        return;
    }
    printlog("commissionReport: %f for exec %s", report.commission, report.execId.c_str());
    addCommissionToTransaction(report.execId, report.commission, 0);
}

void helperClient::addCommissionToTransaction(const std::string& execId, double commission,
                                              int mustSucceed) {
    // When no execution has this id, a fill with its stem is the one it belongs to, reported by
    // TWS only under a correction's id (also one whose original ostrel never saw, as after a
    // reconnection). A commission under an earlier id than the fill's stands for the original;
    // under a later one, for a correction still on its way.
    bool byStem = false;
    FillIndex::Found found = fillIndex.findFillOrByStem(execId, &byStem);
    if (byStem) {
        found.superseded = execId < found.fill->execId;
        printlog(
            "addCommissionToTransaction: no execution has id %s; it is a commission of "
            "execution %s, whose id differs only in its last two characters.",
            execId.c_str(), found.fill->execId.c_str());
    }
    if (found.fill == nullptr) {
        ZB_ASSERT_MSG(mustSucceed == 0,
                      "addCommissionToTransaction[mustSucceed==1]: execId (%s) not found!",
                      execId.c_str());
        orphanCommissions.emplace_back(execId, commission);
        printlog(
            "addCommissionToTransaction: execId[%s] NOT FOUND, enqueuing this commission "
            "(%f). Queue length: %lu",
            execId.c_str(), commission, static_cast<unsigned long>(orphanCommissions.size()));
        return;
    }
    ZBAccount* account = found.account;
    ZBOrder* order = found.order;
    ZBTransaction* fill = found.fill;

    if (found.superseded && fill->commission != UNSET_DOUBLE) {
        // The correction's own report came first; the original's is out of date.
        printlog(
            "addCommissionToTransaction: execId[%s] was corrected to %s, whose commission "
            "is known; not reported again.",
            execId.c_str(), fill->execId.c_str());
        return;
    }
    if (found.superseded) {
        printlog(
            "addCommissionToTransaction: execId[%s] was corrected to %s; its commission "
            "(%f) stands for the correction.",
            execId.c_str(), fill->execId.c_str(), commission);
    }
    if (fill->redelivered) {
        fill->redelivered = false;
        bool reported = fill->reportedExecId == fill->execId || !fill->zobraId.empty();
        if (fill->commission == commission && reported) {
            printlog(
                "addCommissionToTransaction: execId[%s] sent again by the broker with the "
                "commission already reported.",
                execId.c_str());
            return;
        }
    }

    fill->commission = commission;
    reportTransaction(*account, *order, *fill);

    const std::string& accountName = account->name;
    std::string beneficiary = fill->beneficiaryAccount;
    if (order->orderIsNowCompleted(accountName)) {
        // An allocated order's lines go out before the status that says it is complete.
        if (account->isAdvisor && !order->faProfile.empty()) {
            processCompletedAllocatedOrder(*account, *order);
        }
        sendOrderStatus(*order, accountName);
        checkIfWeSoldEverything();
        printlog(
            "Order %ld is complete (in addCommissionToTransaction). isAdvisor: %d, "
            "faProfile: [%s]. ia account: %s, beneficiary: %s",
            order->orderId, account->isAdvisor ? 1 : 0, order->faProfile.c_str(),
            accountName.c_str(), beneficiary.c_str());
    }
    // In a broker turn the fill leaves with the turn's output, a few frames later at most.
    if (!zb_log_stdout_flush_deferred()) zb_out_flush();
}

void helperClient::writeAllocationLine(const char* msgType, const ZBOrder& order,
                                       const ZBAllocationLine& line) {
    ZBTransaction fill;
    fill.zobraId = line.zobraId;
    fill.quantity = line.quantity;
    fill.price = line.price;
    fill.commission = line.commission;
    FillTexts texts(line.account, order, fill);
    writeTransaction(msgType, texts, true, "");
}

void helperClient::reportTransaction(ZBAccount& account, ZBOrder& order, ZBTransaction& fill) {
    const std::string& accountName = account.name;
    bool allocated = !order.faProfile.empty();
    bool otherBeneficiary =
        !fill.beneficiaryAccount.empty() && fill.beneficiaryAccount != accountName;

    if (!allocated) {
        const std::string& code =
            fill.beneficiaryAccount.empty() ? accountName : fill.beneficiaryAccount;
        FillTexts texts(code, order, fill);
        // The broker's numbers are not trusted to hold the model's invariants: a fill of no
        // shares (a fraction of a share is a fill), or a price that is not positive, is logged
        // instead of reported.
        if (!(fill.quantity > 0) || !(fill.price > 0)) {
            printlog(
                "NOT sending addTransaction message for exec %s (orderId: %ld): quantity: "
                "%s, price: %f, commission: %s",
                fill.execId.c_str(), order.orderId, zb_shares_text(fill.quantity).c_str(),
                fill.price, texts.commission);
            return;
        }
        // A fill the parent has already got is replaced, never added twice.
        const std::string replaces = fill.reportedExecId;
        const char* msgType = replaces.empty() ? "addTransaction" : "updateTransaction";
        printlog(
            "Sending %s message. account: %s, orderId: %ld, IB_Ticker: %s, "
            "transactionType: %s, orderType: %s, lmtPrice: %f, quantity:%s, price: %f, "
            "commission: %s%s",
            msgType, code.c_str(), order.orderId, order.IB_Ticker.c_str(),
            order.transactionType.c_str(), order.orderType.c_str(), order.lmtPrice,
            zb_shares_text(fill.quantity).c_str(), fill.price, texts.commission,
            replaces.empty()
                ? ""
                : (", execId: " + fill.execId + ", replacesExecId: " + replaces).c_str());
        writeTransaction(msgType, texts, false, replaces);
        fill.reportedExecId = fill.execId;
    } else if (otherBeneficiary && !(fill.quantity > 0)) {
        // As for a single account: a fill of no shares is not reported.
        printlog("We have an allocation transaction.");
        order.distributed = true;
        printlog("NOT sending allocation line for exec %s (orderId: %ld): quantity: %s",
                 fill.execId.c_str(), order.orderId, zb_shares_text(fill.quantity).c_str());
    } else if (otherBeneficiary) {
        printlog("We have an allocation transaction.");
        order.distributed = true;
        // The client account's line is the sum of its executions: this one joins it, and the
        // line is written again if that changed it.
        if (fill.zobraId.empty()) {
            fill.zobraId = accountName + "/" + fill.beneficiaryAccount + "/" + order.IB_Ticker +
                           "/" + order.transactionType;
        }
        writeClientLine(account, order, fill);
    }
    // Otherwise the fill is booked on the advisor account itself and reaches the parent only
    // when the order's fills are spread over its client accounts.
}
