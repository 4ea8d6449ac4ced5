// Monitored funds: the fund-list commands keep one market-data subscription per fund in
// monitoredETFs, and tickPrice forwards every bid and ask of those subscriptions to the parent.
// Main thread only; the list lives and dies with the session object.
#include "market/monitored_etfs.h"

#include <cinttypes>
#include <cmath>
#include <cstdint>

#include "diag/log.h"
#include "market/fund_list.h"
#include "protocol/escape.h"
#include "protocol/messages.h"
#include "protocol/numbers.h"
#include "protocol/output.h"
#include "session/client.h"

namespace {

// Broker tick types handled here; every other price tick is dropped without a trace.
enum PriceTick : int {
    kTickBid = 1,
    kTickAsk = 2,
    kTickLastTimestamp = 45,
    kTickDelayedBid = 66,
    kTickDelayedAsk = 67,
};

// The price TWS ticks when it has none for the side.
const double kNoPrice = -1.0;

Contract fundContract(const std::string& ticker, const std::string& exchange) {
    Contract contract;
    contract.symbol = ticker;
    contract.exchange = "SMART";
    contract.currency = "USD";
    contract.secType = "STK";
    if (!exchange.empty()) contract.primaryExchange = exchange;
    return contract;
}

}  // namespace

void helperClient::monitorETFs(char* line, int mode) {
    std::vector<FundToken> tokens;
    const char* error = nullptr;
    // The whole list is checked before anything is applied, so a refused command leaves every
    // subscription as it was.
    if (!parseFundList(line, mode, &tokens, &error)) {
        refuse(error);
        return;
    }

    if (mode != 1) {
        for (ZBMonitoredETF& etf : monitoredETFs) etf.monitored = 0;
    }

    for (const FundToken& token : tokens) {
        ZBMonitoredETF* known = nullptr;
        for (ZBMonitoredETF& etf : monitoredETFs) {
            if (etf.ticker == token.ticker) {
                known = &etf;
                break;
            }
        }
        if (known) {
            known->monitored = token.cancel ? 0 : 1;
            if (token.cancel) {
                printlog("mktData: %s is monitored and will be deleted.", token.ticker.c_str());
            } else {
                printlog("mktData: %s is monitored and will be kept.", token.ticker.c_str());
            }
            continue;
        }
        if (token.cancel) continue;

        ZBMonitoredETF etf;
        etf.ticker = token.ticker;
        etf.exchange = token.exchange;
        etf.reqId = takeNextId();
        etf.monitored = 1;
        monitoredETFs.push_back(etf);

        printlog("ETF: %s, exchange: %s", token.ticker.c_str(), token.exchange.c_str());
        client->reqMktData(etf.reqId, fundContract(token.ticker, token.exchange), "", false, false,
                           TagValueListSPtr());
        printlog("Monitoring %s, reqId: %" PRId64, token.ticker.c_str(), etf.reqId);
    }

    printlog("Deleting the ETFs that are NOT monitored: start (total: %u)",
             static_cast<unsigned>(monitoredETFs.size()));
    size_t kept = 0;
    for (size_t i = 0; i < monitoredETFs.size(); ++i) {
        if (monitoredETFs[i].monitored == 0) {
            client->cancelMktData(monitoredETFs[i].reqId);
            continue;
        }
        if (kept != i) monitoredETFs[kept] = std::move(monitoredETFs[i]);
        ++kept;
    }
    monitoredETFs.resize(kept);
    printlog("Deleting the ETFs that are NOT monitored: done. Remaining: %u",
             static_cast<unsigned>(monitoredETFs.size()));
}

void resubscribeMonitoredETFs(helperClient& session) {
    if (session.monitoredETFs.empty()) return;
    printlog("mktData: market data lost, subscribing %u ETFs again",
             static_cast<unsigned>(session.monitoredETFs.size()));
    for (const ZBMonitoredETF& etf : session.monitoredETFs) {
        session.client->reqMktData(etf.reqId, fundContract(etf.ticker, etf.exchange), "", false,
                                   false, TagValueListSPtr());
    }
}

ZBMonitoredETF* helperClient::getMonitoredEtfById(int64_t id) {
    if (id == INT64_MIN) return nullptr;
    for (ZBMonitoredETF& etf : monitoredETFs) {
        if (etf.reqId == id) return &etf;
    }
    return nullptr;
}

void helperClient::tickPrice(TickerId tickerId, TickType field, double price, const TickAttrib&) {
    if (field != kTickBid && field != kTickAsk && field != kTickLastTimestamp &&
        field != kTickDelayedBid && field != kTickDelayedAsk) {
        return;
    }
    ZBMonitoredETF* etf = nullptr;
    for (ZBMonitoredETF& candidate : monitoredETFs) {
        if (candidate.reqId == static_cast<int64_t>(tickerId)) {
            etf = &candidate;
            break;
        }
    }
    if (!etf) {
        printlog("WARNING: ticker with reqId %ld not found in monitoredETFs.", tickerId);
        return;
    }
    if (field == kTickLastTimestamp) {
        printlog("TIMESTAMP: %s, %f", etf->ticker.c_str(), price);
        return;
    }
    // "%f" of an infinity or a NaN is not a JSON number; such a tick carries no price anyway.
    if (!std::isfinite(price)) {
        printlog("WARNING: price tick %d for %s is not a number, dropped.", field,
                 etf->ticker.c_str());
        return;
    }

    const char* key;
    switch (field) {
        case kTickBid:
            key = "bid";
            etf->bid = price;
            break;
        case kTickAsk:
            key = "ask";
            etf->ask = price;
            break;
        case kTickDelayedBid:
            key = "bidD";
            etf->bid = price;
            break;
        default:
            key = "askD";
            etf->ask = price;
            break;
    }
    // Written without a flush: the pump turn that ran this callback flushes on its way out. This
    // is the hot path of a price burst: the line is built in a buffer that keeps its capacity.
    static thread_local std::string line;
    line.assign("{\"msgType\":\"priceUpdated\",\"ticker\":\"");
    appendEscapedJson(line, etf->ticker);
    line += "\",\"";
    line += key;
    line += "\":";
    // TWS sends -1 for a side it has no price for; passed on as a price it would be booked as one.
    if (price == kNoPrice) {
        line += "null";
    } else {
        zb_append_fixed6(line, price);
    }
    line += "}\n";
    zb_out_write(line.data(), line.size());
}
