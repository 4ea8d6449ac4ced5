// Routing of the broker's error callback: every report becomes a connection-state change, a
// warning, an error message, or a change to the order it is about (reported through the order's
// orderStatus message). Main thread only. The broker's text is free text: it is escaped in every
// message and stored unescaped in an order's warning, which the order's writers escape.
#include <cstdint>
#include <ctime>
#include <string>

#include "diag/log.h"
#include "market/monitored_etfs.h"
#include "protocol/escape.h"
#include "protocol/messages.h"
#include "protocol/output.h"
#include "session/client.h"
#include "shell/process_state.h"

namespace {

// Codes fixed by the broker's API.
enum BrokerCode : int {
    kConnectFail = 502,
    kLibraryFailureFirst = 501,
    kLibraryFailureLast = 509,
    kReadOnlyMode = 321,
    kChangeRefused = 329,
    kOrderWarning = 399,
    kOrderHeldLocatingShares = 404,
    kCancelNotCancellable = 161,
    kCancelRefused = 10148,
    kOrderRejected = 201,
    kCancelConfirmed = 202,
    kDirectlyRouted = 10311,
    kTifSetByPreset = 10349,
    kConnectivityLost = 1100,
    kConnectivityRestoredDataLost = 1101,
    kConnectivityRestored = 1102,
    kNoticeFirst = 2101,
    kNoticeLast = 2199,
};

// The record goes back to what the broker holds: the values from before the change request.
void undoChange(ZBOrder& order) {
    order.orderType = order.prevOrderType;
    order.quantity = order.prevQuantity;
    order.lmtPrice = order.prevLmtPrice;
    order.changePending = false;
    order.changeUnconfirmed = false;
    order.changeAwaitingTws = false;
}

const char kReadOnlyWarning[] = "Order was not placed because TSW/Gateway is in read-only mode.";

bool isConnectivityReport(int errorCode) {
    return errorCode == kConnectivityLost || errorCode == kConnectivityRestoredDataLost ||
           errorCode == kConnectivityRestored;
}

// {"msgType":"error","errCode":N,"msg":"<escaped>"}, flushed.
void writeBrokerError(int errorCode, const std::string& escaped) {
    zb_out_printf("{\"msgType\":\"error\",\"errCode\":%d,\"msg\":\"%s\"}\n", errorCode,
                  escaped.c_str());
    zb_out_flush();
}

// 1100, 1101 and 1102 concern the whole session and always come with id -1. A different id is a
// fault of the peer, and a broker frame must not be able to end the process: it is noted and the
// report taken for what its code says.
void connectivityReported(helperClient& session, int id, int errorCode) {
    if (id != -1) {
        printlog("WARNING: connectivity report %d came with id %d instead of -1.", errorCode, id);
    }
    changeConnectionStatus(errorCode == kConnectivityLost ? ConnectionStatus::kBrokerLost
                                                          : ConnectionStatus::kConnected);
    // TWS keeps the subscriptions only when it says "data maintained" (1102); after 1101 the
    // prices would stop for good without a word to the parent.
    if (errorCode == kConnectivityRestoredDataLost) resubscribeMonitoredETFs(session);
}

// Codes that tell about an order TWS keeps working as it is: neither a refusal of the order nor
// of a change to it.
bool isOrderNotice(int errorCode) {
    return errorCode == kOrderWarning || errorCode == kOrderHeldLocatingShares ||
           errorCode == kCancelNotCancellable || errorCode == kCancelRefused ||
           errorCode == kDirectlyRouted || errorCode == kTifSetByPreset;
}

// The codes that leave an order as TWS holds it whatever its state; true when it was one.
bool leftAsItIs(int errorCode) {
    if (errorCode == kOrderWarning) {
        printlog("Warning 399, ignoring");
    } else if (errorCode == kOrderHeldLocatingShares) {
        // The order stays working at the broker and may still fill; closing it here would let
        // the parent acknowledge it away before its fills arrive.
        printlog("Warning 404, order held while shares are located");
    } else if (errorCode == kCancelNotCancellable || errorCode == kCancelRefused) {
        // A refused cancel leaves the order as the broker holds it: working, or filled.
        printlog("Cancel refused (%d), order left as it is", errorCode);
    } else {
        return false;
    }
    return true;
}

void endUnlessFilled(ZBOrder& order, int errorCode) {
    if (order.status == "Filled") {
        // A late refusal, typically of a cancel that crossed the last fill, cannot undo the
        // fills: calling the order cancelled would tell the parent that no shares moved.
        printlog("Error %d for an order that is filled, status left as it is", errorCode);
    } else {
        order.status = "Cancelled";
    }
}

// An order TWS has not reported yet: an error is its refusal, so it ends Cancelled, except for
// the codes that say otherwise.
void applyToUnacceptedOrder(ZBOrder& order, int errorCode) {
    if (errorCode == kChangeRefused) {
        // Only a change that went out can be undone: without one the saved values are the
        // record's initial ones, and a second 329 must not undo the same change twice.
        if (order.changePending) {
            undoChange(order);
        } else {
            printlog("Warning 329 without a pending change, order left as it is");
        }
    } else if (!leftAsItIs(errorCode)) {
        endUnlessFilled(order, errorCode);
    }
}

// An order TWS has reported works at TWS whatever an error says about it, and TWS's own reports
// tell when it ends. Only a confirmed cancel (202) and a rejection (201) end it here; with a
// change that TWS has not answered yet, an error that is not a notice refused the change, and the
// order works on with the values from before it (a 201 then rejects the change, not the order).
// A change TWS has taken is not undone by a later error but a 329, a cancel's confirmation least
// of all.
void applyToAcceptedOrder(ZBOrder& order, int errorCode) {
    const bool refusesChange = errorCode == kChangeRefused
                                   ? order.changePending
                                   : order.changeAwaitingTws && !isOrderNotice(errorCode);
    bool undone = false;
    if (refusesChange) {
        undoChange(order);
        undone = true;
        printlog("Error %d refused the change of order %ld; it works on as before the change",
                 errorCode, order.orderId);
    } else if (errorCode == kChangeRefused) {
        printlog("Warning 329 without a pending change, order left as it is");
    }
    if (errorCode == kCancelConfirmed || (errorCode == kOrderRejected && !undone)) {
        endUnlessFilled(order, errorCode);
    } else if (!leftAsItIs(errorCode) && !undone && errorCode != kChangeRefused) {
        printlog("Error %d for order %ld, which TWS has accepted: its status is left to TWS",
                 errorCode, order.orderId);
    }
}

// The report's text becomes the order's warning; the code, and whether TWS has accepted the
// order, decide what else it does to the order.
void applyToOrder(ZBOrder& order, int errorCode, const std::string& errorString) {
    order.warning = errorCode == kReadOnlyMode ? kReadOnlyWarning : errorString;
    order.warningCode = errorCode;
    if (order.acceptedByBroker) {
        applyToAcceptedOrder(order, errorCode);
    } else {
        applyToUnacceptedOrder(order, errorCode);
    }
}

// A report whose id names no order in the book: one about a monitored fund names the fund, one
// about an order placed in this session and since left names the order, anything else is plain.
void reportWithoutOrder(helperClient& session, int id, int errorCode, const std::string& escaped) {
    const int64_t id64 = static_cast<int64_t>(id);
    if (ZBMonitoredETF* etf = session.getMonitoredEtfById(id64)) {
        printlog("Error corresponds to a monitored ETF (%s).", etf->ticker.c_str());
        zb_out_printf("{\"msgType\":\"error\",\"errCode\":%d,\"etf\":\"%s\",\"msg\":\"%s\"}\n",
                      errorCode, escapeJson(etf->ticker).c_str(), escaped.c_str());
        zb_out_flush();
        return;
    }
    if (knownOrderIds.count(id64) != 0) {
        printlog("Error corresponds to order %d, which is not in the book.", id);
        zb_out_printf("{\"msgType\":\"error\",\"errCode\":%d,\"orderId\":%d,\"msg\":\"%s\"}\n",
                      errorCode, id, escaped.c_str());
        zb_out_flush();
        return;
    }
    if (id > 0) {
        printlog(
            "WARNING: request with id=%d could not be traced back to an order or market "
            "request.",
            id);
    }
    writeBrokerError(errorCode, escaped);
}

}  // namespace

void helperClient::error(int id, int errorCode, const std::string& errorString) {
    if (errorCode != kConnectFail) {
        printlog("Error. Id: %d, Code: %d, Msg: %s", id, errorCode, oneLine(errorString).c_str());
    }
    if (isConnectivityReport(errorCode)) return connectivityReported(*this, id, errorCode);

    const std::string escaped = escapeJson(errorString);
    if (errorCode >= kNoticeFirst && errorCode <= kNoticeLast) {
        zb_out_printf("{\"msgType\":\"warning\",\"errCode\":%d,\"msg\":\"%s\"}\n", errorCode,
                      escaped.c_str());
        zb_out_flush();
        return;
    }
    // A refused profile replacement must release its batch, or every later batch of the session
    // would be refused as one already pending.
    if (ordersArray != nullptr && id >= 0 && id == pendingBatchReqId) {
        discardPendingBatch(errorCode, "the broker refused the allocation profiles: " +
                                           std::to_string(errorCode) + " " + errorString);
        return;
    }
    // Reading the profiles names no request: while the pending batch waits for a read (before
    // its replacement, or below the version with replaceFAEnd to confirm it), an error without an
    // id is the read's answer, and a set that cannot be read cannot be written back whole.
    if (ordersArray != nullptr && id == -1 && pendingBatchDeadlineMs != 0) {
        discardPendingBatch(errorCode,
                            std::string(pendingBatchReading ? "the broker refused to read the "
                                                              "allocation profiles: "
                                                            : "the broker refused the allocation "
                                                              "profiles: ") +
                                std::to_string(errorCode) + " " + errorString);
        return;
    }
    // A refused account request is its last answer too: the download must not wait for ever for
    // an end that will not come. The account is reported without values.
    if (id >= 0 && stopAwaitingAccountRequest(id)) {
        printlog("Error %d ended the account request %d", errorCode, id);
        writeBrokerError(errorCode, escaped);
        accountRequestRefused(id);
        return;
    }
    // A refused request for executions is its last answer: the orders waiting on it must not
    // wait for an execDetailsEnd that will not come. The parent still sees the error.
    if (id >= 0 && endExecutionsWait(id, "refused")) {
        printlog("Error %d ended the executions request %d", errorCode, id);
        return writeBrokerError(errorCode, escaped);
    }
    // The same for the download's request: the accounts message must not wait for it for ever.
    if (id >= 0 && id == downloadExecutionsReqId) {
        writeBrokerError(errorCode, escaped);
        endDownloadExecutions(id, "an error for the executions request");
        return;
    }
    if (errorCode >= kLibraryFailureFirst && errorCode <= kLibraryFailureLast) {
        if (placingOrderId != INT64_MIN && static_cast<int64_t>(id) == placingOrderId) {
            // The order being placed never left; placeOrderWatched reports it on the order.
            placingRefusalCode = errorCode;
            placingRefusalText = errorString;
            return;
        }
        return writeBrokerError(errorCode, escaped);
    }

    std::string accountCode;
    ZBOrder* order = getOrderById(static_cast<int64_t>(id), accountCode);
    if (order == nullptr) return reportWithoutOrder(*this, id, errorCode, escaped);
    printlog("Error corresponds to an order (%s, %d).", oneLine(order->IB_Ticker).c_str(),
             order->quantity);
    applyToOrder(*order, errorCode, errorString);
    // Completed only by the completion rule: a cancelled order still waits for the fills it had,
    // so that the parent books them before it acknowledges the order.
    if (!order->completed) checkCompletion(*order, accountCode, "error", false);
    sendOrderStatus(*order, accountCode);
}

void helperClient::placeOrderWatched(int64_t orderId, const Contract& contract,
                                     const Order& order) {
    placingOrderId = orderId;
    placingRefusalCode = 0;
    placingRefusalText.clear();
    client->placeOrder(orderId, contract, order);
    placingOrderId = INT64_MIN;
}

void helperClient::orderNotSent(int64_t orderId, int code, const std::string& text) {
    std::string accountCode;
    ZBOrder* order = getOrderById(orderId, accountCode);
    // Completed already: the parent has had its final state, and hears of it once.
    if (order == nullptr || order->completed) return;
    printlog("Order %ld was not sent to TWS (%d: %s)", orderId, code, oneLine(text).c_str());
    order->warning = text;
    order->warningCode = code;
    if (order->changePending) {
        // Only the change stayed behind: TWS works the order as it was before.
        undoChange(*order);
    } else {
        order->status = "Cancelled";
        order->completed = true;
    }
    order->lastChangeTs = static_cast<int32_t>(time(nullptr));
    // Also during the download: the accounts message that would carry the order may never come.
    writeOrderStatus(*order, accountCode);
    if (order->completed) checkIfWeSoldEverything();
}
