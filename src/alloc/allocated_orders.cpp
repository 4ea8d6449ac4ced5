// Orders of the advisor account spread over its client accounts. A batch first replaces the
// advisor's allocation profiles at the broker (one profile per order, plus those of the orders
// still working, since the replacement is the whole set) and is placed once the broker confirms.
// The fills reach the parent per client account: as the broker books them (fills/), or spread
// here at their average price when the broker books them on the advisor account.
//
// The pending batch (ordersArray) is owned by the session from recreateFAprofiles until
// replaceFAEnd, or until the session object is destroyed. Text from the broker or the parent
// goes into log lines through oneLine, so that no such text can begin an output line.
#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "alloc/fa_profiles.h"
#include "diag/assertion.h"
#include "diag/log.h"
#include "fills/broker_numbers.h"
#include "orders/order_values.h"
#include "protocol/escape.h"
#include "protocol/messages.h"
#include "protocol/numbers.h"
#include "protocol/output.h"
#include "session/client.h"

const ZBOrder* workingOrderWithProfile(const ZBAccount& account, const std::string& name) {
    for (const ZBOrder& order : account.orders) {
        if (!order.completed && order.faProfile == name) return &order;
    }
    return nullptr;
}

namespace {

// One client account's part of a spread order, in the allocation-line layout of the fills.
void writeAllocationLine(const std::string& account, const ZBOrder& order,
                         const ZBTransaction& line) {
    zb_out_printf(
        "{\"msgType\":\"addTransaction\",\"account\":\"%s\",\"orderId\":%ld%s,\"IB_Ticker\":\"%s\","
        "\"transactionType\":\"%s\",\"orderType\":\"%s\",\"lmtPrice\":%s,\"quantity\":%s,"
        "\"price\":%s,\"commission\":0.000000,\"zobraId\":\"%s\"}\n",
        escapeJson(account).c_str(), order.orderId, order.orderRefKey().c_str(),
        escapeJson(order.IB_Ticker).c_str(), escapeJson(order.transactionType).c_str(),
        escapeJson(order.orderType).c_str(), zb_json_double(order.lmtPrice).c_str(),
        zb_shares_text(line.quantity).c_str(), zb_json_double(line.price).c_str(),
        escapeJson(line.zobraId).c_str());
}

// How long a server without replaceFAEnd may take to show the replaced profiles.
const int64_t kProfilesReadBackMs = 10000;

// The profile a batch element's order is placed under, with one entry per client account.
FAProfileText profileOf(const ZBOrder& order) {
    FAProfileText profile;
    profile.name = order.faProfile;
    for (const ZBAllocatedAccount& share : order.allocatedAccounts) {
        profile.allocations.emplace_back(share.IBaccount,
                                         std::to_string(static_cast<int64_t>(share.quantity)));
    }
    return profile;
}

// The same entries in any order: one name written twice must mean one split.
bool sameEntries(FAProfileText a, FAProfileText b) {
    std::sort(a.allocations.begin(), a.allocations.end());
    std::sort(b.allocations.begin(), b.allocations.end());
    return a.allocations == b.allocations;
}

}  // namespace

void helperClient::recreateFAprofiles(cJSON* batch) {
    ZB_ASSERT(batch != nullptr && cJSON_IsArray(batch));
    ZB_ASSERT(advisorAccount != nullptr);

    // Every element is checked as the order it will be before anything goes to the broker: a
    // batch is placed whole or not at all.
    std::vector<FAProfileText> profiles;
    std::vector<int> profileElement;  // the element that first wrote each profile
    int index = 0;
    for (cJSON* element = batch->child; element != nullptr; element = element->next, index++) {
        ZBOrder stored;
        std::string accountCode;
        OrderRefusal refusal;
        bool valid = parseOrder(element, stored, accountCode, refusal);
        // A working order keeps its own profile, written below with its shares; parseOrder has
        // made sure this element's shares are the same.
        if (valid && !stored.faProfile.empty() &&
            workingOrderWithProfile(*advisorAccount, stored.faProfile) == nullptr) {
            FAProfileText profile = profileOf(stored);
            size_t same = 0;
            while (same < profiles.size() && profiles[same].name != profile.name) same++;
            if (same == profiles.size()) {
                profiles.push_back(profile);
                profileElement.push_back(index);
            } else if (!sameEntries(profiles[same], profile)) {
                valid = false;
                refusal.log = refusal.message = "Placing allocated order failed (profile " +
                                                profile.name + " is in use by element " +
                                                std::to_string(profileElement[same]) + ")!";
            }
        }
        if (!valid) {
            const std::string text = refusal.message + ", element " + std::to_string(index);
            printlog("%s", refusal.log.c_str());
            printlog("Placing allocated orders failed: element %d refused, nothing sent", index);
            writeCommandError(text.c_str());
            zb_out_flush();
            cJSON_Delete(batch);
            return;
        }
    }

    for (const ZBOrder& order : advisorAccount->orders) {
        if (order.completed || order.faProfile.empty()) continue;
        FAProfileText profile;
        profile.name = order.faProfile;
        for (const ZBAllocatedAccount& share : order.allocatedAccounts) {
            char amount[400];  // "%f" of the largest double has 309 digits before the point
            snprintf(amount, sizeof amount, "%f", share.quantity);
            profile.allocations.emplace_back(share.IBaccount, amount);
        }
        // Orders working under one profile share it: it is written once.
        const bool written =
            std::any_of(profiles.begin(), profiles.end(), [&](const FAProfileText& other) {
                return other.name == profile.name && sameEntries(other, profile);
            });
        if (!written) profiles.push_back(profile);
    }
    std::string xml = profilesDocument(profiles);

    ordersArray = batch;
    pendingProfiles = profiles;
    int reqId = static_cast<int>(takeNextId());
    pendingBatchReqId = reqId;
    client->replaceFA(reqId, PROFILES, xml);
    printlog("Replacing allocation profiles with:\n%s\n(xml done)", xml.c_str());
    if (ordersArray == nullptr) return;  // refused on the spot, and released
    if (client->serverVersion() < twsapi::kReplaceFaEnd) {
        // This server confirms nothing: the profiles read back after the replacement show it.
        client->requestFA(PROFILES);
        pendingBatchDeadlineMs = zb_steady_ms() + kProfilesReadBackMs;
        printlog("Reading the allocation profiles back to confirm the replacement");
    }
}

void helperClient::replaceFAEnd(int reqId, const std::string& text) {
    if (ordersArray == nullptr) {
        printlog("replaceFAEnd: there is no ordersArray!! id: %d, msg: %s", reqId,
                 oneLine(text, LineBreaks::kEscaped).c_str());
        return;
    }
    printlog("replaceFAEnd: id: %d, msg: %s", reqId, oneLine(text, LineBreaks::kEscaped).c_str());
    placePendingBatch();
}

void helperClient::placePendingBatch() {
    // Detached first: whatever placing an order leads to, the batch counts as placed.
    cJSON* batch = ordersArray;
    ordersArray = nullptr;
    pendingProfiles.clear();
    pendingBatchReqId = -1;
    pendingBatchDeadlineMs = 0;
    for (cJSON* element = batch->child; element != nullptr; element = element->next) {
        openSingleOrder(element);
    }
    cJSON_Delete(batch);
}

void helperClient::discardPendingBatch(int errorCode, const std::string& reason) {
    std::string names;
    for (cJSON* element = ordersArray->child; element != nullptr; element = element->next) {
        cJSON* side = cJSON_GetObjectItem(element, "transactionType");
        cJSON* ticker = cJSON_GetObjectItem(element, "IB_Ticker");
        if (!names.empty()) names += ", ";
        names += std::string(cJSON_IsString(side) ? side->valuestring : "?") + " " +
                 (cJSON_IsString(ticker) ? ticker->valuestring : "?");
    }
    const std::string text =
        "Placing allocated orders failed (" + reason + ")! Not placed: " + names;
    printlog("%s", oneLine(text, LineBreaks::kEscaped).c_str());
    if (errorCode != 0) {
        zb_out_printf("{\"msgType\":\"error\",\"errCode\":%d,\"msg\":\"%s\"}\n", errorCode,
                      escapeJson(text).c_str());
    } else {
        writeCommandError(text.c_str());
    }
    zb_out_flush();
    cJSON_Delete(ordersArray);
    ordersArray = nullptr;
    pendingProfiles.clear();
    pendingBatchReqId = -1;
    pendingBatchDeadlineMs = 0;
}

void helperClient::checkPendingBatchDeadline() {
    if (ordersArray == nullptr || pendingBatchDeadlineMs == 0) return;
    if (zb_steady_ms() < pendingBatchDeadlineMs) return;
    discardPendingBatch(0, "the allocation profiles were not confirmed within 10 s");
}

void helperClient::processCompletedAllocatedOrder(ZBAccount& account, ZBOrder& order) {
    ZB_ASSERT(account.isAdvisor && !order.faProfile.empty() && order.completed);
    printlog("processCompletedAllocatedOrder[%ld]++", order.orderId);
    if (order.status == "Cancelled") {
        printlog(
            "processCompletedAllocatedOrder-- (order is cancelled. quantity: %d, filled: %s, "
            "remaining: %s)",
            order.quantity, zb_shares_text(order.filled).c_str(),
            zb_shares_text(order.remaining).c_str());
        return;
    }
    printlog("Order status is: <<%s>>", oneLine(order.status, LineBreaks::kEscaped).c_str());
    if (order.allocatedAccounts.empty() && !order.distributed) {
        client->requestFA(PROFILES);
        printlog("processCompletedAllocatedOrder-- (requestedFA)");
        return;
    }
    if (!order.distributed) order.distributeAllocatedOrder(account.name);
    printlog("processCompletedAllocatedOrder-- (sent transactions)");
}

void helperClient::receiveFA(faDataType pFaDataType, const std::string& cxml) {
    if (pFaDataType != PROFILES || advisorAccount == nullptr) return;

    FAProfile* profiles = nullptr;
    int32_t nrProfiles = 0;
    if (parseXML(cxml.c_str(), &profiles, &nrProfiles) != 0) {
        printlog("ERROR PARSING FA XML");
        freeProfiles(&profiles, &nrProfiles);
        return;
    }
    printlog("Received FA profiles:");
    for (int32_t i = 0; i < nrProfiles; i++) {
        const FAProfile& profile = profiles[i];
        printlog("\tProfile: %s (type: %d), nrAllocations: %d, totalQuantity: %d",
                 oneLine(profile.name, LineBreaks::kEscaped).c_str(), profile.type,
                 profile.nrAllocations, profile.totalQuantity);
        for (int32_t j = 0; j < profile.nrAllocations; j++) {
            printlog("\t\t%s: %d",
                     oneLine(profile.allocations[j].acct, LineBreaks::kEscaped).c_str(),
                     profile.allocations[j].amount);
        }
    }

    for (ZBOrder& order : advisorAccount->orders) {
        if (order.faProfile.empty()) continue;
        const FAProfile* match = nullptr;
        for (int32_t i = 0; i < nrProfiles && match == nullptr; i++) {
            const FAProfile& profile = profiles[i];
            printlog("Trying order (id: %ld, %s, %d) with profile (%s, %d)", order.orderId,
                     oneLine(order.faProfile, LineBreaks::kEscaped).c_str(), order.quantity,
                     oneLine(profile.name, LineBreaks::kEscaped).c_str(), profile.totalQuantity);
            if (order.faProfile == profile.name && profile.totalQuantity == order.quantity) {
                printlog("Found our FA Profile!!");
                match = &profile;
            }
        }
        if (match == nullptr) {
            printlog("FA Profile not found for order. Profile: %s, quantity: %d",
                     oneLine(order.faProfile, LineBreaks::kEscaped).c_str(), order.quantity);
            continue;
        }
        order.allocatedAccounts.clear();
        for (int32_t j = 0; j < match->nrAllocations; j++) {
            order.allocatedAccounts.emplace_back(match->allocations[j].acct,
                                                 match->allocations[j].amount);
        }
        // Cancelled orders keep their fills where the broker booked them.
        if (order.completed && !order.distributed && order.status != "Cancelled") {
            order.distributeAllocatedOrder(advisorAccount->name);
        }
    }
    // Below the version with replaceFAEnd the profiles read back are the confirmation; an
    // answer that does not hold the batch's profiles yet (one asked for before the replacement)
    // is not.
    const bool confirmed = ordersArray != nullptr && pendingBatchDeadlineMs != 0 &&
                           profilesHold(profiles, nrProfiles, pendingProfiles);
    freeProfiles(&profiles, &nrProfiles);
    if (confirmed) {
        printlog("receiveFA: the allocation profiles hold the pending batch's; placing it");
        placePendingBatch();
    }
}

void ZBOrder::distributeAllocatedOrder(const std::string& accountCode) {
    printlog("distributeAllocatedOrder++ (id: %ld)", orderId);
    ZB_ASSERT_MSG(!distributed, "Not a distributed order");
    ZB_ASSERT_MSG(completed, "Order not complete");
    // Fills already booked on client accounts mean the broker reports this order per account
    // (an execution can come before its commission marks the order as reported that way).
    const double allocated = getAllocatedQuantity(accountCode);
    if (allocated != 0) {
        printlog("distributeAllocatedOrder-- (allocated quantity not zero but %s: not spread)",
                 zb_shares_text(allocated).c_str());
        return;
    }

    ZBShareSum booked;
    double value = 0.0;
    for (const ZBTransaction& fill : transactions) {
        if (fill.beneficiaryAccount.empty() || fill.beneficiaryAccount == accountCode) {
            booked.add(fill.quantity);
            value += fill.quantity * fill.price;
        }
    }
    const double total = booked.total();
    // The fills seen may not cover the order (some came while the session was down); spreading
    // them would report shares nobody bought. The order stays unspread and is tried again on its
    // next status update or commission.
    if (!zb_shares_equal(total, quantity)) {
        printlog("distributeAllocatedOrder-- (%s is not %d: fills do not add up, not spread)",
                 zb_shares_text(total).c_str(), quantity);
        return;
    }
    if (quantity <= 0) {
        printlog("distributeAllocatedOrder-- (no shares to spread)");
        return;
    }

    double averagePrice = value / quantity;
    printlog("distributeAllocatedOrder: average price: %f", averagePrice);
    for (const ZBAllocatedAccount& share : allocatedAccounts) {
        ZBTransaction line;
        line.beneficiaryAccount = share.IBaccount;
        line.quantity = zb_shares_from_double(share.quantity);
        line.price = averagePrice;
        line.commission = 0.0;
        line.zobraId =
            accountCode + "/" + share.IBaccount + "/" + IB_Ticker + "/" + transactionType;
        printlog(
            "Sending addTransaction message. beneficiaryAccount: %s, orderId: %ld, "
            "IB_Ticker: %s, transactionType: %s, orderType: %s, lmtPrice: %f, quantity:%s, "
            "price: %f, commission: %s, zobraId: %s",
            oneLine(share.IBaccount, LineBreaks::kEscaped).c_str(), orderId,
            oneLine(IB_Ticker, LineBreaks::kEscaped).c_str(),
            oneLine(transactionType, LineBreaks::kEscaped).c_str(),
            oneLine(orderType, LineBreaks::kEscaped).c_str(), lmtPrice,
            zb_shares_text(line.quantity).c_str(), line.price, "0.000000",
            oneLine(line.zobraId, LineBreaks::kEscaped).c_str());
        writeAllocationLine(share.IBaccount, *this, line);
        transactions.push_back(line);
    }
    zb_out_flush();
    distributed = true;
    printlog("distributeAllocatedOrder--");
}

double ZBOrder::getAllocatedQuantity(const std::string& accountCode) {
    ZB_ASSERT(!faProfile.empty() && !accountCode.empty());
    ZBShareSum sum;
    for (const ZBTransaction& fill : transactions) {
        if (!fill.beneficiaryAccount.empty() && fill.beneficiaryAccount != accountCode) {
            sum.add(fill.quantity);
        }
    }
    return sum.total();
}
