// Placeholder bodies until this subsystem is written; they keep the whole program linking.
#include "session/client.h"

ZBAccount::ZBAccount(const std::string& code)
    : name(code),
      isAdvisor(!code.empty() && (code[0] == 'F' || (code.size() > 1 && code[0] == 'D' && code[1] == 'F'))),
      cashInHand(0.0),
      currentNAV(0.0),
      unrealizedPnL(0.0) {}
bool account_name_is_valid(const std::string&) { return true; }
void ltrim(std::string&) {}
void rtrim(std::string&) {}
void trim(std::string&) {}
ZBAccount& helperClient::getAccount(std::string code, int) {
    for (auto& a : m_accounts)
        if (a.name == code) return a;
    m_accounts.emplace_back(code);
    return m_accounts.back();
}
void helperClient::addOrUpdatePosition(const std::string&, const Contract&, int32_t, double) {}
void helperClient::updateAccountValue(const std::string&, const std::string&, const std::string&, const std::string&) {}
void helperClient::updatePortfolio(const Contract&, double, double, double, double, double, double, const std::string&) {}
void helperClient::position(const std::string&, const Contract&, double, double) {}
void helperClient::accountUpdateMulti(int, const std::string&, const std::string&, const std::string&, const std::string&, const std::string&) {}
