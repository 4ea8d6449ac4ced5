// Indexes beside the book, so that a fill costs the same on a book of 200 000 transactions as on
// an empty one: order id -> order, execution id -> transaction, and per order the stem of an id
// (all but its last two characters, which a correction changes) -> the first transaction with it.
//
// The book stays the record: m_accounts, each account's orders and each order's transactions, in
// their order. Every entry is checked against the book when it is used, so a book changed behind
// the index's back costs a rebuild, never a wrong answer. Transactions are only ever appended to
// an order; those appended since the order was last indexed are found by its watermark
// (ZBOrder::transactionsIndexed). An id given to an existing transaction in place (a correction,
// a generated allocation line that meets its execution) is told to the index with noteFill().
// A commission names only its execution id; ids are filed by their stem, so it also finds a fill
// that TWS reported only under another id of the same stem.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

struct ZBAccount;
struct ZBOrder;
struct ZBTransaction;

// Two execution ids of one fill, as a commission finds its fill: the same length and equal but
// for the last two characters, which a correction changes ("...01.01" becomes "...01.02"). The
// stem must not be empty: across all orders, any two ids of two characters would match.
inline bool zb_same_exec_stem(const std::string& a, const std::string& b) {
    return a.size() == b.size() && a.size() > 2 &&
           a.compare(0, a.size() - 2, b, 0, b.size() - 2) == 0;
}

// What the index knows of one order's transactions for one execution id, for
// ZBOrder::getOrAddTransactionByExecId: positions in `transactions`, -1 for none.
struct TransactionHints {
    long exact = -1;             // the transaction with this execution id
    long sameStem = -1;          // the first transaction whose id differs at most in the last two
    bool generatedLines = true;  // the order may hold allocation lines without an execution id
};

class FillIndex {
  public:
    explicit FillIndex(std::deque<ZBAccount>& accounts);

    FillIndex(const FillIndex&) = delete;
    FillIndex& operator=(const FillIndex&) = delete;

    // The first order with this id in book order and its account; nullptr when there is none.
    ZBOrder* findOrder(int64_t orderId, ZBAccount** account);

    struct Found {
        ZBAccount* account = nullptr;
        ZBOrder* order = nullptr;
        ZBTransaction* fill = nullptr;
        bool superseded = false;  // found under an id a correction moved it from
    };
    // The transaction whose execution id is `execId`, else the one a correction moved from it.
    Found findFill(const std::string& execId);
    // A transaction, in any order, whose id has the stem of `execId` (zb_same_exec_stem); none for
    // ids of two characters or fewer. Execution ids are unique across orders, so there is at most
    // one such fill in a sound book.
    Found findFillByStem(const std::string& execId);
    // findFill, else findFillByStem (then *byStem is set), for the price of one of them: the book
    // is looked at once for both.
    Found findFillOrByStem(const std::string& execId, bool* byStem);

    // Brings the order's entries up to date and says what it holds for this execution id.
    TransactionHints hintsFor(ZBOrder& order, const std::string& execId);
    // After getOrAddTransactionByExecId appended `fill` to `order` or gave it a new id;
    // `wasGenerated`: it was an allocation line without an id until now.
    void noteFill(ZBOrder& order, const ZBTransaction& fill, bool wasGenerated);

    // Tests only: keys hashed with `hash` from now on (a constant one makes every key collide);
    // the index starts again.
    void setHashForTest(uint64_t (*hash)(std::string_view key));

  private:
    // Open addressing over (hash of a key, order id, position): no key is stored, so a lookup
    // allocates nothing and a fill touches a few cache lines, not a chain of nodes and strings.
    // Several entries may share a hash; the caller checks each against the book.
    class Table {
      public:
        struct Entry {
            uint64_t hash;  // kEmpty, kErased, or a key's hash
            int64_t orderId;
            size_t position;
        };
        static uint64_t keyHash(uint64_t raw) { return raw < kFirstHash ? raw + kFirstHash : raw; }

        // The first entry with this hash for which accept(entry) holds, in the order they were
        // added, or nullptr. accept may erase the entry it is given.
        template <typename Accept>
        Entry* find(uint64_t hash, Accept&& accept) {
            if (slots_.empty()) return nullptr;
            const size_t mask = slots_.size() - 1;
            for (size_t i = hash & mask; slots_[i].hash != kEmpty; i = (i + 1) & mask) {
                if (slots_[i].hash == hash && accept(slots_[i])) return &slots_[i];
            }
            return nullptr;
        }
        void insert(uint64_t hash, int64_t orderId, size_t position);
        void erase(Entry& entry) {
            entry.hash = kErased;
            --live_;
        }
        void clear();

      private:
        static constexpr uint64_t kEmpty = 0;
        static constexpr uint64_t kErased = 1;
        static constexpr uint64_t kFirstHash = 2;
        std::vector<Entry> slots_;  // a power of two long, at most half used
        size_t live_ = 0;
        size_t used_ = 0;  // live and erased
    };
    struct OrderSlot {
        ZBAccount* account;
        size_t position;
    };

    ZBOrder* orderAt(const OrderSlot& slot, int64_t orderId) const;
    void rebuildOrders();
    // Indexes the transactions appended to the order since it was last indexed.
    void syncOrder(ZBOrder& order);
    void syncAll();
    void rebuildAll();
    // The fill that stands for `execId`, or with `byStem` one whose id has its stem; *stale when
    // an entry on the way no longer matched its transaction.
    bool lookup(const std::string& execId, bool byStem, Found* found, bool* stale);
    void indexId(const std::string& id, int64_t orderId, size_t position, bool replace);
    // The first transaction of the order with this stem: keeps the earliest position.
    void indexStem(const std::string& id, ZBOrder& order, size_t position);
    // One lookup, and once more after the index has caught up with the book (or been rebuilt,
    // when an entry no longer matched its transaction).
    Found findWithRetry(const std::string& execId, bool byStem);
    // The transaction the entry names, if its order is still in the book.
    ZBTransaction* transactionAt(const Table::Entry& entry);

    uint64_t idHash(const std::string& id) const;
    // The part of an id a correction keeps (all but its last two characters) with its order; ids
    // shorter than two characters have none.
    bool stemHash(const std::string& id, int64_t orderId, uint64_t* hash) const;

    uint64_t (*hash_)(std::string_view key);
    std::deque<ZBAccount>& accounts_;
    std::unordered_map<int64_t, OrderSlot> orders_;
    // The order found last: a fill asks for its order several times in a row.
    int64_t lastOrderId_ = 0;
    OrderSlot lastOrder_{nullptr, 0};
    Table fills_;  // execution id (current and superseded), filed by its stem -> transaction
    Table stems_;  // (order, stem of an id) -> its first transaction
    std::unordered_map<int64_t, size_t> generatedLines_;  // order id -> lines without an id
};
