// The per-message decoders behind decodeFrame, grouped by file. Internal to twsapi/.
//
// Each reads the fields after the message id in wire order, gated by the server version, and calls
// the wrapper only when every field it needs decoded (see FieldDecoder). It returns d.ok().
#pragma once

#include "twsapi/decode_fields.h"
#include "twsapi/protocol.h"
#include "twsapi/wrapper.h"

namespace twsapi_detail {

// decode_orders.cpp
bool decodeOrderStatus(FieldDecoder& d, int serverVersion, EWrapper* w);
bool decodeOpenOrder(FieldDecoder& d, int serverVersion, EWrapper* w);
bool decodeCompletedOrder(FieldDecoder& d, int serverVersion, EWrapper* w);
bool decodeExecDetails(FieldDecoder& d, int serverVersion, EWrapper* w);
bool decodeCommissionReport(FieldDecoder& d, int serverVersion, EWrapper* w);

// decode_market.cpp
bool decodeTickPrice(FieldDecoder& d, int serverVersion, EWrapper* w);
bool decodeTickOptionComputation(FieldDecoder& d, int serverVersion, EWrapper* w);
bool decodeTickGeneric(FieldDecoder& d, int serverVersion, EWrapper* w);
bool decodeTickEfp(FieldDecoder& d, int serverVersion, EWrapper* w);
bool decodeTickSnapshotEnd(FieldDecoder& d, int serverVersion, EWrapper* w);
bool decodeMarketDataType(FieldDecoder& d, int serverVersion, EWrapper* w);

// The contract fields shared by position, portfolio value and the order messages.
void readContractHead(FieldDecoder& d, Contract* c);

}  // namespace twsapi_detail
