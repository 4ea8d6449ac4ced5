#include "fills/fill_index.h"

#include <algorithm>
#include <string_view>

#include "session/client.h"

namespace {

uint64_t keyHashOf(std::string_view key) {
    return std::hash<std::string_view>()(key);
}

bool sameStem(const std::string& a, const std::string& b) {
    return a.size() == b.size() && a.size() >= 2 &&
           a.compare(0, a.size() - 2, b, 0, b.size() - 2) == 0;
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

FillIndex::FillIndex(std::deque<ZBAccount>& accounts) : hash_(keyHashOf), accounts_(accounts) {}

void FillIndex::setHashForTest(uint64_t (*hash)(std::string_view key)) {
    hash_ = hash ? hash : keyHashOf;
    rebuildAll();
}

uint64_t FillIndex::idHash(const std::string& id) const {
    // An id is filed under its stem, which its corrections share: one entry stands for a fill
    // under all its ids, and a commission under an id no execution has finds it by the stem.
    const size_t key = id.size() > 2 ? id.size() - 2 : id.size();
    return hash_(std::string_view(id.data(), key));
}

bool FillIndex::stemHash(const std::string& id, int64_t orderId, uint64_t* hash) const {
    if (id.size() < 2) return false;
    uint64_t mixed = static_cast<uint64_t>(orderId) + 0x9e3779b97f4a7c15ULL;
    mixed = (mixed ^ (mixed >> 30)) * 0xbf58476d1ce4e5b9ULL;
    mixed = (mixed ^ (mixed >> 27)) * 0x94d049bb133111ebULL;
    *hash = hash_(std::string_view(id.data(), id.size() - 2)) ^ (mixed ^ (mixed >> 31));
    return true;
}

void FillIndex::Table::insert(uint64_t hash, int64_t orderId, size_t position) {
    if ((used_ + 1) * 2 > slots_.size()) {
        std::vector<Entry> old(std::max<size_t>(64, slots_.size()), Entry{kEmpty, 0, 0});
        old.swap(slots_);
        while ((live_ + 1) * 4 > slots_.size()) slots_.resize(slots_.size() * 2);
        std::fill(slots_.begin(), slots_.end(), Entry{kEmpty, 0, 0});
        live_ = used_ = 0;
        // From an empty slot on, every run of entries is met in the order of its probes, so
        // entries of one hash keep the order they were added in.
        size_t start = 0;
        while (start < old.size() && old[start].hash != kEmpty) ++start;
        for (size_t n = 0; n < old.size(); ++n) {
            const Entry& entry = old[(start + n) % old.size()];
            if (entry.hash >= kFirstHash) insert(entry.hash, entry.orderId, entry.position);
        }
    }
    const size_t mask = slots_.size() - 1;
    size_t i = hash & mask;
    while (slots_[i].hash != kEmpty) i = (i + 1) & mask;
    slots_[i] = Entry{hash, orderId, position};
    ++live_;
    ++used_;
}

void FillIndex::Table::clear() {
    std::fill(slots_.begin(), slots_.end(), Entry{kEmpty, 0, 0});
    live_ = used_ = 0;
}

ZBOrder* FillIndex::orderAt(const OrderSlot& slot, int64_t orderId) const {
    if (slot.position >= slot.account->orders.size()) return nullptr;
    ZBOrder& order = slot.account->orders[slot.position];
    return order.orderId == orderId ? &order : nullptr;
}

void FillIndex::rebuildOrders() {
    orders_.clear();
    lastOrder_ = OrderSlot{nullptr, 0};
    for (ZBAccount& account : accounts_) {
        for (size_t i = 0; i < account.orders.size(); ++i) {
            // The first in book order wins, as a walk of the book would find it.
            orders_.emplace(account.orders[i].orderId, OrderSlot{&account, i});
        }
    }
}

ZBOrder* FillIndex::findOrder(int64_t orderId, ZBAccount** account) {
    if (lastOrder_.account != nullptr && lastOrderId_ == orderId) {
        if (ZBOrder* order = orderAt(lastOrder_, orderId)) {
            *account = lastOrder_.account;
            return order;
        }
    }
    for (int attempt = 0; attempt < 2; ++attempt) {
        auto it = orders_.find(orderId);
        if (it != orders_.end()) {
            if (ZBOrder* order = orderAt(it->second, orderId)) {
                *account = it->second.account;
                lastOrderId_ = orderId;
                lastOrder_ = it->second;
                return order;
            }
        }
        // Orders are added, acknowledged and adopted without telling the index.
        if (attempt == 0) rebuildOrders();
    }
    return nullptr;
}

ZBTransaction* FillIndex::transactionAt(const Table::Entry& entry) {
    ZBAccount* account = nullptr;
    ZBOrder* order = findOrder(entry.orderId, &account);
    if (order == nullptr || entry.position >= order->transactions.size()) return nullptr;
    return &order->transactions[entry.position];
}

void FillIndex::indexId(const std::string& id, int64_t orderId, size_t position, bool replace) {
    if (id.empty()) return;
    // Entries of the same hash are told apart by the transactions they name: one that stands for
    // this id is this id's entry. The first entry of an id stays, unless `replace`.
    const uint64_t hash = Table::keyHash(idHash(id));
    Table::Entry* same = fills_.find(hash, [&](Table::Entry& entry) {
        const ZBTransaction* fill = transactionAt(entry);
        bool superseded = false;
        return fill != nullptr && standsFor(*fill, id, &superseded);
    });
    if (same == nullptr) {
        fills_.insert(hash, orderId, position);
    } else if (replace) {
        same->orderId = orderId;
        same->position = position;
    }
}

void FillIndex::indexStem(const std::string& id, ZBOrder& order, size_t position) {
    uint64_t raw = 0;
    if (!stemHash(id, order.orderId, &raw)) return;
    const uint64_t hash = Table::keyHash(raw);
    Table::Entry* same = stems_.find(hash, [&](const Table::Entry& entry) {
        return entry.orderId == order.orderId && entry.position < order.transactions.size() &&
               sameStem(order.transactions[entry.position].execId, id);
    });
    if (same == nullptr) {
        stems_.insert(hash, order.orderId, position);
    } else if (position < same->position) {
        // The first transaction with the stem is the one a correction meets.
        same->position = position;
    }
}

void FillIndex::syncOrder(ZBOrder& order) {
    if (order.transactions.size() < order.transactionsIndexed) {
        // Transactions went away behind the index's back: start again.
        rebuildAll();
        return;
    }
    for (size_t i = order.transactionsIndexed; i < order.transactions.size(); ++i) {
        const ZBTransaction& fill = order.transactions[i];
        if (fill.execId.empty()) ++generatedLines_[order.orderId];
        indexId(fill.execId, order.orderId, i, false);
        for (const std::string& old : fill.supersededExecIds) indexId(old, order.orderId, i, false);
        indexStem(fill.execId, order, i);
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

bool FillIndex::lookup(const std::string& execId, bool byStem, Found* found, bool* stale) {
    *stale = false;
    if (byStem && execId.size() <= 2) return false;
    bool mismatch = false;
    const Table::Entry* hit = fills_.find(Table::keyHash(idHash(execId)), [&](Table::Entry& entry) {
        ZBAccount* account = nullptr;
        ZBOrder* order = findOrder(entry.orderId, &account);
        if (order == nullptr) {
            // The order left the book (acknowledged): so did its fills.
            fills_.erase(entry);
            return false;
        }
        if (entry.position >= order->transactions.size()) {
            mismatch = true;
            return false;
        }
        const ZBTransaction& fill = order->transactions[entry.position];
        bool superseded = false;
        const bool matches =
            byStem ? zb_same_exec_stem(fill.execId, execId) : standsFor(fill, execId, &superseded);
        if (!matches) {
            // Another fill of the same stem is no fault of the index; another id of the same
            // hash, or a transaction changed behind the index, may be.
            if (byStem || !zb_same_exec_stem(fill.execId, execId)) mismatch = true;
            return false;
        }
        *found = Found{account, order, &order->transactions[entry.position], superseded};
        return true;
    });
    *stale = hit == nullptr && mismatch;
    return hit != nullptr;
}

FillIndex::Found FillIndex::findWithRetry(const std::string& execId, bool byStem) {
    Found found;
    bool stale = false;
    if (lookup(execId, byStem, &found, &stale)) return found;
    // Not known yet, or known wrongly: transactions appended anywhere are picked up cheaply; an
    // entry that no longer matches its transaction makes the whole index start again.
    if (stale) {
        rebuildAll();
    } else {
        syncAll();
    }
    if (lookup(execId, byStem, &found, &stale)) return found;
    return Found();
}

FillIndex::Found FillIndex::findFill(const std::string& execId) {
    return findWithRetry(execId, false);
}

FillIndex::Found FillIndex::findFillByStem(const std::string& execId) {
    return findWithRetry(execId, true);
}

FillIndex::Found FillIndex::findFillOrByStem(const std::string& execId, bool* byStem) {
    *byStem = false;
    Found found = findFill(execId);
    if (found.fill != nullptr) return found;
    // findFill has just brought the index up to date: only an entry that no longer matches its
    // transaction asks for another look at the book.
    bool stale = false;
    if (!lookup(execId, true, &found, &stale) && stale) {
        rebuildAll();
        lookup(execId, true, &found, &stale);
    }
    *byStem = found.fill != nullptr;
    return found;
}

TransactionHints FillIndex::hintsFor(ZBOrder& order, const std::string& execId) {
    syncOrder(order);
    TransactionHints hints;
    const int64_t orderId = order.orderId;
    // A hint that names the wrong transaction costs the caller a walk, never a wrong answer: so
    // where no entry holds, the first of this order is still given.
    auto hint = [orderId](const Table::Entry* held, const Table::Entry* ofOrder) {
        if (held != nullptr)
            return held->orderId == orderId ? static_cast<long>(held->position) : -1L;
        return ofOrder != nullptr ? static_cast<long>(ofOrder->position) : -1L;
    };
    const uint64_t hash = Table::keyHash(idHash(execId));
    const Table::Entry* ofOrder = nullptr;
    const Table::Entry* held = fills_.find(hash, [&](Table::Entry& entry) {
        if (ofOrder == nullptr && entry.orderId == orderId) ofOrder = &entry;
        const ZBTransaction* fill = transactionAt(entry);
        bool superseded = false;
        return fill != nullptr && standsFor(*fill, execId, &superseded);
    });
    hints.exact = hint(held, ofOrder);
    uint64_t raw = 0;
    if (stemHash(execId, orderId, &raw)) {
        ofOrder = nullptr;
        held = stems_.find(Table::keyHash(raw), [&](const Table::Entry& entry) {
            if (entry.orderId != orderId) return false;
            if (ofOrder == nullptr) ofOrder = &entry;
            return entry.position < order.transactions.size() &&
                   sameStem(order.transactions[entry.position].execId, execId);
        });
        hints.sameStem = hint(held, ofOrder);
    }
    auto generated = generatedLines_.find(orderId);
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
    indexStem(fill.execId, order, position);
}
