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
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <unordered_map>

struct ZBAccount;
struct ZBOrder;
struct ZBTransaction;

// What the index knows of one order's transactions for one execution id, for
// ZBOrder::getOrAddTransactionByExecId: positions in `transactions`, -1 for none.
struct TransactionHints {
    long exact = -1;             // the transaction with this execution id
    long sameStem = -1;          // the first transaction whose id differs at most in the last two
    bool generatedLines = true;  // the order may hold allocation lines without an execution id
};

class FillIndex {
  public:
    explicit FillIndex(std::deque<ZBAccount>& accounts) : accounts_(accounts) {}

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

    // Brings the order's entries up to date and says what it holds for this execution id.
    TransactionHints hintsFor(ZBOrder& order, const std::string& execId);
    // After getOrAddTransactionByExecId appended `fill` to `order` or gave it a new id;
    // `wasGenerated`: it was an allocation line without an id until now.
    void noteFill(ZBOrder& order, const ZBTransaction& fill, bool wasGenerated);

  private:
    struct Slot {
        int64_t orderId;
        size_t position;
    };
    struct OrderSlot {
        ZBAccount* account;
        size_t position;
    };
    struct StemKey {
        int64_t orderId;
        std::string stem;
        bool operator==(const StemKey& other) const {
            return orderId == other.orderId && stem == other.stem;
        }
    };
    struct StemHash {
        size_t operator()(const StemKey& key) const {
            return std::hash<std::string>()(key.stem) ^ (std::hash<int64_t>()(key.orderId) << 1);
        }
    };

    ZBOrder* orderAt(const OrderSlot& slot, int64_t orderId) const;
    void rebuildOrders();
    // Indexes the transactions appended to the order since it was last indexed.
    void syncOrder(ZBOrder& order);
    void syncAll();
    void rebuildAll();
    bool lookupFill(const std::string& execId, Found* found, bool* stale);
    void indexId(const std::string& id, int64_t orderId, size_t position, bool replace);

    std::deque<ZBAccount>& accounts_;
    std::unordered_map<int64_t, OrderSlot> orders_;
    std::unordered_map<std::string, Slot> fills_;  // current and superseded ids
    std::unordered_map<StemKey, size_t, StemHash> stems_;
    std::unordered_map<int64_t, size_t> generatedLines_;  // order id -> lines without an id
};
