// The orderStatus message: the parent's whole view of one order in one line. Callers decide
// whether a change deserves a report; this only writes it, and holds it back while the start-up
// download runs, because the accounts message at its end carries every order anyway.
#include <cmath>
#include <string>

#include "diag/log.h"
#include "fills/broker_numbers.h"
#include "protocol/escape.h"
#include "protocol/numbers.h"
#include "protocol/output.h"
#include "session/client.h"

void helperClient::sendOrderStatus(ZBOrder& order, const std::string& accountCode) {
    if (accountsDownload != 0) {
        printlog(
            "NOT sending orderStatus message because this account (%s) did not finish "
            "loading.",
            accountCode.c_str());
        // The accounts message shows the order as it ends up, but a parent that books on
        // orderStatus messages would never see this change as one (a completion above all).
        order.heldBackByDownload = true;
        return;
    }
    writeOrderStatus(order, accountCode);
}

void helperClient::reportHeldBackOrders() {
    for (ZBAccount& account : m_accounts) {
        const std::string accountCode = account.name;
        for (ZBOrder& order : account.orders) {
            if (!order.heldBackByDownload) continue;
            printlog("Order %ld changed during the download", order.orderId);
            writeOrderStatus(order, accountCode);
        }
    }
}

void helperClient::writeOrderStatus(ZBOrder& order, const std::string& accountCode) {
    order.heldBackByDownload = false;
    char commission[32];
    std::string warningSuffix = order.processWarningAndComission(commission);
    // The broker may report a NaN commission; it counts as known but is no JSON number.
    const char* commissionJson = std::isfinite(order.commission) ? commission : "null";

    std::string accounts;
    if (!order.allocatedAccounts.empty()) {
        accounts = ",\"accounts\":[";
        for (size_t i = 0; i < order.allocatedAccounts.size(); ++i) {
            const ZBAllocatedAccount& share = order.allocatedAccounts[i];
            std::string quantity = zb_json_double(share.quantity);
            if (i > 0) accounts += ",";
            accounts += "{\"IBaccount\":\"" + escapeJson(share.IBaccount) +
                        "\",\"quantity\":" + quantity + ",\"shares\":" + quantity + "}";
        }
        accounts += "]";
    }

    zb_out_printf(
        "{\"msgType\":\"orderStatus\",\"account\":\"%s\",\"orderOpenedTs\":%d,\"lastChangeTs\":%d,"
        "\"quantity\":%d,\"lmtPrice\":%s,\"IB_Ticker\":\"%s\",\"transactionType\":\"%s\","
        "\"orderType\":\"%s\",\"orderId\":%ld%s,\"filled\":%s,\"remaining\":%s,"
        "\"avgFilledPrice\":%s,\"commission\":%s,\"status\":\"%s\",\"warning\":\"%s\","
        "\"warningCode\":%d,\"completed\":%s%s}\n",
        escapeJson(accountCode).c_str(), order.orderOpenedTs, order.lastChangeTs, order.quantity,
        zb_json_double(order.lmtPrice).c_str(), escapeJson(order.IB_Ticker).c_str(),
        escapeJson(order.transactionType).c_str(), escapeJson(order.orderType).c_str(),
        order.orderId, order.orderRefKey().c_str(), zb_shares_text(order.filled).c_str(),
        zb_shares_text(order.remaining).c_str(), zb_json_double(order.avgFilledPrice).c_str(),
        commissionJson, escapeJson(order.status).c_str(), escapeJson(order.warning).c_str(),
        order.warningCode, order.completed ? "true" : "false", accounts.c_str());

    printlog(
        "orderStatus, id=%ld [%s]: %s %s %s, q: %s/%d, commission: %s, status: %s%s, "
        "completed:%s",
        order.orderId, accountCode.c_str(), order.transactionType.c_str(), order.orderType.c_str(),
        order.IB_Ticker.c_str(), zb_shares_text(order.filled).c_str(), order.quantity, commission,
        order.status.c_str(), warningSuffix.c_str(), order.completed ? "true" : "false");
    zb_out_flush();
}
