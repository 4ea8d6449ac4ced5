// A session without a socket, for unit tests that drive helperClient through its callbacks and
// commands. Every outgoing request is recorded as its list of fields (message id first), and
// standard output is captured for the whole test, so a test reads the messages and log lines
// that the code under test wrote.
//
//   class OrdersTest : public SessionFixture {};
//   TEST_F(OrdersTest, Something) {
//       completeDownload({"DU111111"});   // next id 1, download complete, output and requests
//       cleared
//       ...
//       EXPECT_EQ(messagesOfType("orderStatus").size(), 1u);
//   }
#pragma once

#include <cjson/cJSON.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "diag/log.h"
#include "protocol/output.h"
#include "session/client.h"
#include "shell/process_state.h"
#include "twsapi/protocol.h"

// The outgoing message ids (kPlaceOrder, ...), for filtering requests().
using namespace twsapi;

// Owns one parsed JSON document.
struct JsonDeleter {
    void operator()(cJSON* item) const { cJSON_Delete(item); }
};
using JsonPtr = std::unique_ptr<cJSON, JsonDeleter>;

// Broker reports as the tests feed them: only the fields the session reads.
inline Execution makeExecution(OrderId orderId, const std::string& execId, double shares,
                               double price, const std::string& account) {
    Execution e;
    e.orderId = orderId;
    e.execId = execId;
    e.shares = shares;
    e.price = price;
    e.acctNumber = account;
    return e;
}

inline CommissionReport makeCommission(const std::string& execId, double amount) {
    CommissionReport report;
    report.execId = execId;
    report.commission = amount;
    return report;
}

class SessionFixture : public ::testing::Test {
  protected:
    SessionFixture() {
        // Process-wide state a previous test may have changed.
        sellAll = SellAllMode::kOff;
        sellAllAccount[0] = '\0';
        debugMsgs = 0;
        orderLedger.clear();
        knownOrderIds.clear();
        sellAllRemaindersReported.clear();
        downloadCompletedInProcess = false;
        zb_out_capture_begin();
        atServerVersion(157);
    }

    // The session acts as connected at this server version from now on.
    void atServerVersion(int serverVersion) {
        hc.client->attachTestSink(serverVersion, [this](const std::string& frame) {
            std::vector<std::string> fields;
            std::string field;
            for (char c : frame) {
                if (c == '\0') {
                    fields.push_back(field);
                    field.clear();
                } else {
                    field += c;
                }
            }
            if (!field.empty()) fields.push_back(field);  // an unterminated last field
            sent.push_back(fields);
        });
    }

    ~SessionFixture() override {
        zb_out_capture_end();
        debugMsgs = 0;
        sellAll = SellAllMode::kOff;
        sellAllAccount[0] = '\0';
        orderLedger.clear();
        knownOrderIds.clear();
        sellAllRemaindersReported.clear();
        downloadCompletedInProcess = false;
    }

    // ---- standard output ----

    // Everything written to standard output since the start or the last clearOutput(), flushed
    // or not.
    std::string output() {
        collect();
        return captured;
    }
    void clearOutput() {
        collect();
        captured.clear();
    }

    // The output split into lines, without the line end ("\n" or "\r\n").
    std::vector<std::string> lines() {
        std::vector<std::string> result;
        const std::string text = output();
        size_t start = 0;
        while (start < text.size()) {
            size_t end = text.find('\n', start);
            if (end == std::string::npos) end = text.size();
            std::string line = text.substr(start, end - start);
            if (!line.empty() && line.back() == '\r') line.pop_back();
            result.push_back(line);
            start = end + 1;
        }
        return result;
    }

    // The JSON message lines (those beginning with "{"), as written.
    std::vector<std::string> messages() {
        std::vector<std::string> result;
        for (const std::string& line : lines())
            if (!line.empty() && line[0] == '{') result.push_back(line);
        return result;
    }

    // The message lines whose msgType is the given one, as written. A line that is not valid
    // JSON fails the test.
    std::vector<std::string> messagesOfType(const std::string& msgType) {
        std::vector<std::string> result;
        for (const std::string& line : messages()) {
            JsonPtr doc = parse(line);
            if (!doc) continue;
            const cJSON* type = cJSON_GetObjectItemCaseSensitive(doc.get(), "msgType");
            if (cJSON_IsString(type) && msgType == type->valuestring) result.push_back(line);
        }
        return result;
    }

    // Parses one message line; a line that is not valid JSON fails the test and gives null.
    static JsonPtr parse(const std::string& line) {
        JsonPtr doc(cJSON_Parse(line.c_str()));
        EXPECT_TRUE(doc != nullptr) << "not valid JSON: " << line;
        return doc;
    }

    // The texts of the log lines, without the "[date   elapsed] " stamp and the line end.
    std::vector<std::string> logLines() {
        std::vector<std::string> result;
        for (const std::string& line : lines()) {
            if (line.empty() || line[0] != '[') continue;
            size_t stamp = line.find("] ");
            if (stamp == std::string::npos) continue;
            result.push_back(line.substr(stamp + 2));
        }
        return result;
    }
    bool hasLog(const std::string& text) {
        for (const std::string& line : logLines())
            if (line == text) return true;
        return false;
    }
    bool hasLogContaining(const std::string& part) {
        for (const std::string& line : logLines())
            if (line.find(part) != std::string::npos) return true;
        return false;
    }

    // First statement inside an EXPECT_DEATH: the child's log (the assertion's text included)
    // goes to stderr, where the death test looks for it, instead of into the capture.
    //   EXPECT_DEATH({ logToStderr(); hc.getAccount("DU9", 1); }, "was NOT found");
    static void logToStderr() {
        zb_out_capture_end();
        dup2(STDERR_FILENO, STDOUT_FILENO);
    }

    // ---- outgoing requests ----

    // Every request sent since the start or the last clearRequests(), as field lists.
    const std::vector<std::vector<std::string>>& requests() const { return sent; }
    std::vector<std::vector<std::string>> requestsWithId(int msgId) const {
        std::vector<std::vector<std::string>> result;
        for (const auto& fields : sent)
            if (!fields.empty() && fields[0] == std::to_string(msgId)) result.push_back(fields);
        return result;
    }
    // The message ids of the requests, in sending order.
    std::vector<int> requestIds() const {
        std::vector<int> result;
        for (const auto& fields : sent)
            result.push_back(fields.empty() ? -1 : std::atoi(fields[0].c_str()));
        return result;
    }
    void clearRequests() { sent.clear(); }

    // ---- driving the session ----

    // Announces the next id and the accounts and delivers every end callback of the start-up
    // download, the completed orders included, so the download is complete (accountsDownload 0)
    // and the accounts report has been written. Output and requests are cleared afterwards
    // unless keep is true.
    void completeDownload(const std::vector<std::string>& accounts, OrderId nextValidId = 1,
                          bool keep = false) {
        std::string list;
        for (size_t i = 0; i < accounts.size(); ++i) {
            if (i > 0) list += ',';
            list += accounts[i];
        }
        hc.nextValidId(nextValidId);
        hc.managedAccounts(list);
        hc.positionEnd();
        hc.openOrderEnd();
        hc.execDetailsEnd(static_cast<int>(hc.downloadExecutionsReqId));
        for (size_t i = 0; i < accounts.size(); ++i)
            hc.accountUpdateMultiEnd(static_cast<int>(nextValidId + 1 + static_cast<OrderId>(i)));
        hc.completedOrdersEnd();
        EXPECT_EQ(hc.accountsDownload, 0);
        if (!keep) {
            clearOutput();
            clearRequests();
        }
    }

    static Contract stock(const std::string& symbol, const std::string& primaryExchange = "ARCA") {
        Contract contract;
        contract.symbol = symbol;
        contract.secType = "STK";
        contract.currency = "USD";
        contract.exchange = "SMART";
        contract.primaryExchange = primaryExchange;
        return contract;
    }

    // Puts an order straight into an account of the book (the account must exist) and returns it.
    ZBOrder& addOrder(const std::string& account, int64_t orderId,
                      const std::string& ticker = "SPY", const std::string& side = "BUY",
                      int32_t quantity = 10) {
        ZBOrder order;
        order.orderId = orderId;
        order.IB_Ticker = ticker;
        order.transactionType = side;
        order.orderType = "MKT";
        order.quantity = quantity;
        order.remaining = quantity;
        order.status = "Submitted";
        ZBAccount& holder = hc.getAccount(account, 1);
        holder.orders.push_back(order);
        return holder.orders.back();
    }

    helperClient hc;

  private:
    void collect() {
        captured += zb_out_capture_end();
        zb_out_capture_begin();
    }

    std::string captured;
    std::vector<std::vector<std::string>> sent;
};
