#include "fills/fill_index.h"

#include "session/client.h"

namespace {

// The part of an id a correction keeps; ids shorter than two characters have none.
bool stemOf(const std::string& id, std::string* stem) {
    if (id.size() < 2) return false;
    stem->assign(id, 0, id.size() - 2);
    return true;
}

bool standsFor(const ZBTransaction& fill, const std::string& id, bool* superseded) {
    if (fill.execId == id) {
        *superseded = false;
        return true;
    }
    for (const std::string& old : fill.supersededExecIds) {
        if (old == id) {
            *superseded = true;
            return true;
        }
    }
    return false;
}

}  // namespace

ZBOrder* FillIndex::orderAt(const OrderSlot& slot, int64_t orderId) const {
    if (slot.position >= slot.account->orders.size()) return nullptr;
    ZBOrder& order = slot.account->orders[slot.position];
    return order.orderId == orderId ? &order : nullptr;
}

void FillIndex::rebuildOrders() {
    orders_.clear();
    for (ZBAccount& account : accounts_) {
        for (size_t i = 0; i < account.orders.size(); ++i) {
            // The first in book order wins, as a walk of the book would find it.
            orders_.emplace(account.orders[i].orderId, OrderSlot{&account, i});
        }
    }
}

ZBOrder* FillIndex::findOrder(int64_t orderId, ZBAccount** account) {
    for (int attempt = 0; attempt < 2; ++attempt) {
        auto it = orders_.find(orderId);
        if (it != orders_.end()) {
            if (ZBOrder* order = orderAt(it->second, orderId)) {
                *account = it->second.account;
                return order;
            }
        }
        // Orders are added, acknowledged and adopted without telling the index.
        if (attempt == 0) rebuildOrders();
    }
    return nullptr;
}

void FillIndex::indexId(const std::string& id, int64_t orderId, size_t position, bool replace) {
    if (id.empty()) return;
    if (replace) {
        fills_[id] = Slot{orderId, position};
    } else {
        fills_.emplace(id, Slot{orderId, position});
    }
}

void FillIndex::syncOrder(ZBOrder& order) {
    if (order.transactions.size() < order.transactionsIndexed) {
        // Transactions went away behind the index's back: start again.
        rebuildAll();
        return;
    }
    std::string stem;
    for (size_t i = order.transactionsIndexed; i < order.transactions.size(); ++i) {
        const ZBTransaction& fill = order.transactions[i];
        if (fill.execId.empty()) ++generatedLines_[order.orderId];
        indexId(fill.execId, order.orderId, i, false);
        for (const std::string& old : fill.supersededExecIds) indexId(old, order.orderId, i, false);
        if (stemOf(fill.execId, &stem)) stems_.emplace(StemKey{order.orderId, stem}, i);
    }
    order.transactionsIndexed = order.transactions.size();
}

void FillIndex::syncAll() {
    for (ZBAccount& account : accounts_) {
        for (ZBOrder& order : account.orders) {
            if (order.transactionsIndexed != order.transactions.size()) syncOrder(order);
        }
    }
}

void FillIndex::rebuildAll() {
    fills_.clear();
    stems_.clear();
    generatedLines_.clear();
    for (ZBAccount& account : accounts_) {
        for (ZBOrder& order : account.orders) order.transactionsIndexed = 0;
    }
    rebuildOrders();
    syncAll();
}

bool FillIndex::lookupFill(const std::string& execId, Found* found, bool* stale) {
    *stale = false;
    auto it = fills_.find(execId);
    if (it == fills_.end()) return false;
    ZBAccount* account = nullptr;
    ZBOrder* order = findOrder(it->second.orderId, &account);
    if (order == nullptr) {
        // The order left the book (acknowledged): so did its fills.
        fills_.erase(it);
        return false;
    }
    bool superseded = false;
    if (it->second.position >= order->transactions.size() ||
        !standsFor(order->transactions[it->second.position], execId, &superseded)) {
        *stale = true;
        return false;
    }
    *found = Found{account, order, &order->transactions[it->second.position], superseded};
    return true;
}

FillIndex::Found FillIndex::findFill(const std::string& execId) {
    Found found;
    bool stale = false;
    if (lookupFill(execId, &found, &stale)) return found;
    // Not known yet, or known wrongly: transactions appended anywhere are picked up cheaply; an
    // entry that no longer matches its transaction makes the whole index start again.
    if (stale) {
        rebuildAll();
    } else {
        syncAll();
    }
    if (lookupFill(execId, &found, &stale)) return found;
    return Found();
}

TransactionHints FillIndex::hintsFor(ZBOrder& order, const std::string& execId) {
    syncOrder(order);
    TransactionHints hints;
    auto exact = fills_.find(execId);
    if (exact != fills_.end() && exact->second.orderId == order.orderId) {
        hints.exact = static_cast<long>(exact->second.position);
    }
    std::string stem;
    if (stemOf(execId, &stem)) {
        auto same = stems_.find(StemKey{order.orderId, stem});
        if (same != stems_.end()) hints.sameStem = static_cast<long>(same->second);
    }
    auto generated = generatedLines_.find(order.orderId);
    hints.generatedLines = generated != generatedLines_.end() && generated->second > 0;
    return hints;
}

void FillIndex::noteFill(ZBOrder& order, const ZBTransaction& fill, bool wasGenerated) {
    const size_t position = static_cast<size_t>(&fill - order.transactions.data());
    if (position >= order.transactionsIndexed) {
        syncOrder(order);  // appended
        return;
    }
    // An id given in place: a correction (the old id stays with it as superseded) or a generated
    // allocation line that met its execution.
    indexId(fill.execId, order.orderId, position, true);
    auto generated = generatedLines_.find(order.orderId);
    if (wasGenerated && generated != generatedLines_.end() && generated->second > 0) {
        --generated->second;
    }
    std::string stem;
    if (stemOf(fill.execId, &stem)) {
        auto inserted = stems_.emplace(StemKey{order.orderId, stem}, position);
        // The first transaction with the stem is the one a correction meets.
        if (!inserted.second && position < inserted.first->second)
            inserted.first->second = position;
    }
}
