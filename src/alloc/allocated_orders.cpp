// Orders of the advisor account spread over its client accounts. A batch first reads the
// advisor's allocation profiles, then replaces the whole set at the broker (one profile per order,
// those of the orders still working, and every profile made elsewhere as it was read) and is
// placed once the broker confirms.
// The parent gets one line per client account and order, keyed by its zobraId: the first as
// addTransaction, every change as updateTransaction. A client account's line is the sum of its
// executions as the broker books them on it; for the others, the fills booked on the advisor
// account are spread here once the order is complete, in proportion to the profile's amounts.
//
// The pending batch (ordersArray) is owned by the session from recreateFAprofiles until
// replaceFAEnd, or until the session object is destroyed. Text from the broker or the parent
// goes into log lines through oneLine, so that no such text can begin an output line.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <set>
#include <string>
#include <utility>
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
    ordersArray = batch;
    pendingProfiles = profiles;
    pendingBatchReading = true;
    pendingBatchDeadlineMs = zb_steady_ms() + kProfilesReadBackMs;
    // The replacement is the advisor's whole set: what is there now is read first, so that
    // profiles made in TWS or by another tool are written back as they are.
    printlog("Reading the advisor's allocation profiles before replacing them");
    client->requestFA(PROFILES);
}

void helperClient::replaceProfilesKeeping(const std::string& cxml, const FAProfile* profiles,
                                          int32_t nrProfiles) {
    pendingBatchReading = false;
    pendingBatchDeadlineMs = 0;
    const std::vector<std::string> elements = profileElements(cxml);
    if (elements.size() != static_cast<size_t>(nrProfiles)) {
        discardPendingBatch(0, "the advisor's allocation profiles could not be read");
        return;
    }
    // The profile of a working order that ostrel did not write (one adopted from TWS) goes back
    // as TWS holds it: ostrel knows it only as whole shares, and would write it as type 3.
    std::set<std::string> readNames;
    for (int32_t i = 0; i < nrProfiles; i++) readNames.insert(profiles[i].name);
    pendingProfiles.erase(
        std::remove_if(pendingProfiles.begin(), pendingProfiles.end(),
                       [&](const FAProfileText& written) {
                           return readNames.count(written.name) != 0 &&
                                  profilesWrittenByOstrel.count(written.name) == 0 &&
                                  workingOrderWithProfile(*advisorAccount, written.name) != nullptr;
                       }),
        pendingProfiles.end());
    std::vector<std::string> kept;
    for (int32_t i = 0; i < nrProfiles; i++) {
        const std::string name = profiles[i].name;
        const bool replaced =
            std::any_of(pendingProfiles.begin(), pendingProfiles.end(),
                        [&](const FAProfileText& written) { return written.name == name; });
        if (replaced) continue;
        if (profilesWrittenByOstrel.count(name) != 0) {
            printlog(
                "Allocation profile %s was written by ostrel for an order that is done: left out",
                oneLine(name, LineBreaks::kEscaped).c_str());
            continue;
        }
        printlog("Allocation profile %s was made elsewhere: written back as it is",
                 oneLine(name, LineBreaks::kEscaped).c_str());
        kept.push_back(elements[static_cast<size_t>(i)]);
    }
    std::string xml = profilesDocumentKeeping(kept, pendingProfiles);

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
    // Only a replacement TWS has taken wrote these profiles: after a refused one, a profile of
    // the same name is still the one made elsewhere, and later replacements keep it.
    for (const FAProfileText& written : pendingProfiles)
        profilesWrittenByOstrel.insert(written.name);
    pendingProfiles.clear();
    pendingBatchReqId = -1;
    pendingBatchDeadlineMs = 0;
    pendingBatchReading = false;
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
    pendingBatchReading = false;
}

void helperClient::checkPendingBatchDeadline() {
    if (ordersArray == nullptr || pendingBatchDeadlineMs == 0) return;
    if (zb_steady_ms() < pendingBatchDeadlineMs) return;
    discardPendingBatch(0, pendingBatchReading
                               ? "the advisor's allocation profiles were not read within 10 s"
                               : "the allocation profiles were not confirmed within 10 s");
}

std::set<std::string> profilesWrittenByOstrel;

namespace {

bool bookedOnAdvisor(const ZBTransaction& fill, const std::string& advisorCode) {
    return fill.beneficiaryAccount.empty() || fill.beneficiaryAccount == advisorCode;
}

// Shares of a fill as the allocation counts them: none for a count that is not positive, nor for
// a fill without a price a line could carry (the broker's NaN or infinity).
double sharesOf(const ZBTransaction& fill) {
    return fill.quantity > 0 && std::isfinite(fill.price) ? fill.quantity : 0;
}

// Money in millionths, the six decimals the messages carry. Held within a trillion, far beyond
// any commission, so that sums of them cannot overflow.
int64_t micros(double amount) {
    if (!std::isfinite(amount) || amount == UNSET_DOUBLE) return 0;
    return std::llround(std::max(-1e12, std::min(1e12, amount)) * 1e6);
}

// `total` whole shares in proportion to `amounts`: each part rounded down, and the shares left
// over given one each to the largest remainders (the first of equal ones first), so the parts
// add up to `total` exactly.
std::vector<int64_t> largestRemainderParts(int64_t total, const std::vector<double>& amounts) {
    std::vector<int64_t> parts(amounts.size(), 0);
    long double sum = 0;
    for (double amount : amounts) sum += amount > 0 ? amount : 0;
    if (total <= 0 || !(sum > 0)) return parts;
    std::vector<std::pair<long double, size_t>> remainders;
    int64_t given = 0;
    for (size_t i = 0; i < amounts.size(); i++) {
        if (!(amounts[i] > 0)) continue;
        const long double exact = static_cast<long double>(total) * amounts[i] / sum;
        parts[i] = static_cast<int64_t>(std::floor(exact));
        given += parts[i];
        remainders.emplace_back(exact - static_cast<long double>(parts[i]), i);
    }
    std::stable_sort(remainders.begin(), remainders.end(),
                     [](const auto& a, const auto& b) { return a.first > b.first; });
    for (size_t k = 0; given < total && !remainders.empty(); k = (k + 1) % remainders.size()) {
        parts[remainders[k].second]++;
        given++;
    }
    return parts;
}

bool sameLine(const ZBAllocationLine& line, const ZBAllocationPart& part) {
    return zb_shares_equal(line.quantity, part.quantity) &&
           micros(line.price) == micros(part.price) &&
           micros(line.commission) == micros(part.commission);
}

}  // namespace

double ZBOrder::advisorBookedShares(const std::string& accountCode) const {
    ZBShareSum shares;
    for (const ZBTransaction& fill : transactions) {
        if (bookedOnAdvisor(fill, accountCode) && !fill.beforeAdoption) shares.add(sharesOf(fill));
    }
    return shares.total();
}

std::vector<ZBAllocationPart> ZBOrder::allocationParts(const std::string& accountCode,
                                                       bool spread) const {
    // The profile's client accounts, each once, in the profile's order.
    std::vector<ZBAllocationPart> parts;
    std::vector<double> amounts;
    for (const ZBAllocatedAccount& share : allocatedAccounts) {
        auto same = std::find_if(parts.begin(), parts.end(), [&](const ZBAllocationPart& part) {
            return part.account == share.IBaccount;
        });
        if (same == parts.end()) {
            parts.emplace_back();
            parts.back().account = share.IBaccount;
            amounts.push_back(share.quantity);
        } else {
            amounts[static_cast<size_t>(same - parts.begin())] += share.quantity;
        }
    }

    // The executions the broker booked on client accounts, whose commission is known. Those from
    // before the adoption belong to an earlier session's lines.
    std::vector<double> values(parts.size(), 0.0);
    std::vector<ZBShareSum> sums(parts.size());
    for (const ZBTransaction& fill : transactions) {
        if (bookedOnAdvisor(fill, accountCode) || fill.execId.empty() || fill.beforeAdoption ||
            fill.commission == UNSET_DOUBLE || !(sharesOf(fill) > 0)) {
            continue;
        }
        auto part = std::find_if(parts.begin(), parts.end(), [&](const ZBAllocationPart& p) {
            return p.account == fill.beneficiaryAccount;
        });
        if (part == parts.end()) {
            parts.emplace_back();
            parts.back().account = fill.beneficiaryAccount;
            amounts.push_back(0.0);
            values.push_back(0.0);
            sums.emplace_back();
            part = parts.end() - 1;
        }
        const size_t i = static_cast<size_t>(part - parts.begin());
        part->real = true;
        sums[i].add(sharesOf(fill));
        values[i] += sharesOf(fill) * fill.price;
        if (std::isfinite(fill.commission)) part->commission += fill.commission;
    }
    for (size_t i = 0; i < parts.size(); i++) {
        if (!parts[i].real) continue;
        parts[i].quantity = sums[i].total();
        if (parts[i].quantity > 0) parts[i].price = values[i] / parts[i].quantity;
    }

    // The fills booked on the advisor account, spread over the other client accounts.
    ZBShareSum booked;
    double value = 0.0;
    int64_t commission = 0;
    for (const ZBTransaction& fill : transactions) {
        if (!bookedOnAdvisor(fill, accountCode) || fill.beforeAdoption) continue;
        commission += micros(fill.commission);
        if (!(sharesOf(fill) > 0)) continue;
        booked.add(sharesOf(fill));
        value += sharesOf(fill) * fill.price;
    }
    const double shares = booked.total();
    if (spread && shares > kShareTolerance) {
        // Whole shares by the largest remainder; a fraction the broker filled goes with the last
        // part, so that the parts still add up to what filled.
        const int64_t whole = zb_whole_shares(shares);
        std::vector<double> split(parts.size(), 0.0);
        const std::vector<int64_t> wholeSplit = largestRemainderParts(whole, amounts);
        double amountSum = 0;
        size_t last = parts.size();
        size_t largest = parts.size();
        for (size_t i = 0; i < parts.size(); i++) {
            split[i] = static_cast<double>(wholeSplit[i]);
            if (amounts[i] > 0) amountSum += amounts[i];
            if (wholeSplit[i] > 0) last = i;
            if (amounts[i] > 0 && (largest == parts.size() || amounts[i] > amounts[largest])) {
                largest = i;
            }
        }
        if (last == parts.size()) last = largest;
        if (last < parts.size()) split[last] += shares - static_cast<double>(whole);
        int64_t commissionGiven = 0;
        for (size_t i = 0; i < parts.size(); i++) {
            if (!(split[i] > kShareTolerance)) continue;
            // The last line takes what the rounding of the others left, so that the lines add up
            // to the broker's total to the last of the six decimals.
            const int64_t part =
                i == last
                    ? commission - commissionGiven
                    : std::llround(static_cast<long double>(commission) * amounts[i] / amountSum);
            commissionGiven += part;
            if (parts[i].real) continue;  // what the broker booked on the account holds
            parts[i].quantity = split[i];
            parts[i].price = value / shares;
            parts[i].commission = static_cast<double>(part) / 1e6;
        }
    }

    std::vector<ZBAllocationPart> result;
    for (ZBAllocationPart& part : parts) {
        if (part.quantity > kShareTolerance) result.push_back(std::move(part));
    }
    return result;
}

ZBAllocationLine* helperClient::writeAllocationPart(ZBAccount& advisor, ZBOrder& order,
                                                    const ZBAllocationPart& part) {
    auto line = std::find_if(order.allocationLines.begin(), order.allocationLines.end(),
                             [&](const ZBAllocationLine& l) { return l.account == part.account; });
    const bool first = line == order.allocationLines.end();
    if (!first && sameLine(*line, part)) return &*line;
    if (first) {
        order.allocationLines.emplace_back();
        line = order.allocationLines.end() - 1;
        line->account = part.account;
        line->zobraId =
            advisor.name + "/" + part.account + "/" + order.IB_Ticker + "/" + order.transactionType;
    }
    line->quantity = part.quantity;
    line->price = part.price;
    line->commission = part.commission;
    order.distributed = true;
    const char* msgType = first ? "addTransaction" : "updateTransaction";
    printlog(
        "Sending %s message. beneficiaryAccount: %s, orderId: %ld, IB_Ticker: %s, "
        "transactionType: %s, orderType: %s, lmtPrice: %f, quantity:%s, price: %f, "
        "commission: %f, zobraId: %s (%s)",
        msgType, oneLine(line->account, LineBreaks::kEscaped).c_str(), order.orderId,
        oneLine(order.IB_Ticker, LineBreaks::kEscaped).c_str(),
        oneLine(order.transactionType, LineBreaks::kEscaped).c_str(),
        oneLine(order.orderType, LineBreaks::kEscaped).c_str(), order.lmtPrice,
        zb_shares_text(line->quantity).c_str(), line->price, line->commission,
        oneLine(line->zobraId, LineBreaks::kEscaped).c_str(),
        part.real ? "executions on the account" : "spread from the advisor account");
    writeAllocationLine(msgType, order, *line);
    return &*line;
}

void helperClient::writeAllocationLines(ZBAccount& advisor, ZBOrder& order, bool spread) {
    for (const ZBAllocationPart& part : order.allocationParts(advisor.name, spread)) {
        writeAllocationPart(advisor, order, part);
    }
}

void helperClient::writeClientLine(ZBAccount& advisor, ZBOrder& order, ZBTransaction& fill) {
    // Once the order is complete its lines also hold the spread parts, which depend on every
    // fill: they are worked out again whole (late fills are few).
    if (order.completed) {
        writeAllocationLines(advisor, order, true);
        return;
    }
    // Before, only this client's line can change: what this fill adds to it replaces what it
    // added last time, so a fill costs the same however many the order has.
    const bool counts = !fill.execId.empty() && !fill.beforeAdoption &&
                        fill.commission != UNSET_DOUBLE && sharesOf(fill) > 0;
    const double shares = counts ? sharesOf(fill) : 0;
    const double value = shares * (counts ? fill.price : 0);
    const double commission = counts && std::isfinite(fill.commission) ? fill.commission : 0;
    auto line = std::find_if(
        order.allocationLines.begin(), order.allocationLines.end(),
        [&](const ZBAllocationLine& l) { return l.account == fill.beneficiaryAccount; });
    ZBAllocationPart part;
    part.account = fill.beneficiaryAccount;
    part.real = true;
    double realShares = shares - fill.lineShares;
    double realValue = value - fill.lineValue;
    part.commission = commission - fill.lineCommission;
    if (line != order.allocationLines.end()) {
        realShares += line->realShares;
        realValue += line->realValue;
        part.commission += line->realCommission;
    }
    fill.lineShares = shares;
    fill.lineValue = value;
    fill.lineCommission = commission;
    if (zb_shares_equal(realShares, 0)) realShares = 0;
    part.quantity = realShares;
    part.price = realShares > 0 ? realValue / realShares : 0;
    ZBAllocationLine* written = nullptr;
    if (realShares > kShareTolerance) {
        written = writeAllocationPart(advisor, order, part);
    } else if (line != order.allocationLines.end()) {
        written = &*line;
    }
    if (written != nullptr) {
        written->realShares = realShares;
        written->realValue = realValue;
        written->realCommission = part.commission;
    }
}

void helperClient::processCompletedAllocatedOrder(ZBAccount& account, ZBOrder& order) {
    ZB_ASSERT(account.isAdvisor && !order.faProfile.empty() && order.completed);
    printlog("processCompletedAllocatedOrder[%ld]++", order.orderId);
    printlog("Order status is: <<%s>>", oneLine(order.status, LineBreaks::kEscaped).c_str());
    const double booked = order.advisorBookedShares(account.name);
    if (order.allocatedAccounts.empty() && booked > kShareTolerance) {
        client->requestFA(PROFILES);
        printlog("processCompletedAllocatedOrder-- (requestedFA)");
        return;
    }
    if (booked > kShareTolerance) {
        printlog("distributeAllocatedOrder: %s shares booked on the advisor account",
                 zb_shares_text(booked).c_str());
    }
    // Every status, Filled or not: what filled is spread, however much that was.
    writeAllocationLines(account, order, true);
    zb_out_flush();
    printlog("processCompletedAllocatedOrder-- (sent transactions)");
}

void helperClient::receiveFA(faDataType pFaDataType, const std::string& cxml) {
    if (pFaDataType != PROFILES || advisorAccount == nullptr) return;

    FAProfile* profiles = nullptr;
    int32_t nrProfiles = 0;
    if (parseXML(cxml.c_str(), &profiles, &nrProfiles) != 0) {
        printlog("ERROR PARSING FA XML");
        freeProfiles(&profiles, &nrProfiles);
        // A set that cannot be read cannot be written back whole.
        if (ordersArray != nullptr && (pendingBatchReading || pendingBatchDeadlineMs != 0)) {
            discardPendingBatch(0, "the advisor's allocation profiles could not be read");
        }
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

    ZBAccount& advisor = *advisorAccount;
    for (size_t k = 0; k < advisor.orders.size(); k++) {
        ZBOrder& order = advisor.orders[k];
        if (order.faProfile.empty()) continue;
        // An order placed here knows its split from the command.
        if (!order.allocatedAccounts.empty()) continue;
        const FAProfile* match = nullptr;
        const FAProfile* sameName = nullptr;
        for (int32_t i = 0; i < nrProfiles && match == nullptr; i++) {
            const FAProfile& profile = profiles[i];
            printlog("Trying order (id: %ld, %s, %d) with profile (%s, %d)", order.orderId,
                     oneLine(order.faProfile, LineBreaks::kEscaped).c_str(), order.quantity,
                     oneLine(profile.name, LineBreaks::kEscaped).c_str(), profile.totalQuantity);
            if (order.faProfile != profile.name) continue;
            if (profile.totalQuantity == order.quantity) {
                match = &profile;
            } else if (sameName == nullptr) {
                sameName = &profile;
            }
        }
        // The split is by proportion: a profile of another total (the order was changed since)
        // still tells it.
        if (match == nullptr) match = sameName;
        if (match == nullptr) {
            printlog("FA Profile not found for order. Profile: %s, quantity: %d",
                     oneLine(order.faProfile, LineBreaks::kEscaped).c_str(), order.quantity);
            continue;
        }
        printlog("Found our FA Profile!!");
        for (int32_t j = 0; j < match->nrAllocations; j++) {
            order.allocatedAccounts.emplace_back(match->allocations[j].acct,
                                                 match->allocations[j].exactAmount);
        }
        if (order.completed) {
            processCompletedAllocatedOrder(advisor, order);
        } else {
            // Completion may have waited for the split of the fills booked on the advisor
            // account.
            checkCompletion(order, advisor.name, "receiveFA", true);
        }
    }

    if (ordersArray != nullptr && pendingBatchReading) {
        replaceProfilesKeeping(cxml, profiles, nrProfiles);
        freeProfiles(&profiles, &nrProfiles);
        return;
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
