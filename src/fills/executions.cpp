// Placeholder bodies until this subsystem is written; they keep the whole program linking.
#include "session/client.h"

ZBTransaction& ZBOrder::getOrAddTransactionByExecId(const Execution& execution, const std::string&) {
    transactions.emplace_back(execution.execId);
    return transactions.back();
}
void helperClient::execDetails(int, const Contract&, const Execution&) {}
void helperClient::execDetailsEnd(int) {}
