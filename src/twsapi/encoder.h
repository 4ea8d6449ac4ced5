// Encoders of the requests EClientSocket sends, one function per message, fields in wire order,
// each gated by the server version that introduced it. Internal to twsapi/ (and its tests).
#pragma once

#include <string>

#include "twsapi/protocol.h"
#include "twsapi/records.h"
#include "twsapi/wire_writer.h"

namespace twsapi_detail {

// Each returns false, with *err naming what the server version lacks, when the request cannot be
// sent at that version; the writer then holds nothing usable.
void encodeStartApi(WireWriter& w, int clientId, const std::string& optionalCapabilities);
void encodeSimple(WireWriter& w, int msgId, int version);  // id and version, nothing else
void encodeReqAutoOpenOrders(WireWriter& w, bool autoBind);
void encodeReqMarketDataType(WireWriter& w, int marketDataType);
bool encodeReqAccountUpdatesMulti(WireWriter& w, int sv, int reqId, const std::string& account,
                                  const std::string& modelCode, bool ledgerAndNLV,
                                  std::string* err);
bool encodeReqCompletedOrders(WireWriter& w, int sv, bool apiOnly, std::string* err);
void encodeCancelOrder(WireWriter& w, OrderId id);
void encodeReqExecutions(WireWriter& w, int reqId, const ExecutionFilter& filter);
bool encodeReqMktData(WireWriter& w, int sv, TickerId id, const Contract& c,
                      const std::string& genericTicks, bool snapshot, bool regulatorySnapshot,
                      const TagValueListSPtr& options, std::string* err);
void encodeCancelMktData(WireWriter& w, TickerId id);
void encodeRequestFa(WireWriter& w, faDataType type);
void encodeReplaceFa(WireWriter& w, int sv, int reqId, faDataType type, const std::string& xml);
bool encodePlaceOrder(WireWriter& w, int sv, OrderId id, const Contract& c, const Order& o,
                      std::string* err);

}  // namespace twsapi_detail
