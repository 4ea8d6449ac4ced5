// A recording EWrapper for the wire tests: the callbacks these tests look at are recorded as
// text lines; every other callback is ignored.
#pragma once

#include <string>
#include <vector>

#include "twsapi/null_wrapper.h"

class WireTestWrapper : public NullEWrapper {
  public:
    std::vector<std::string> calls;
    int errors = 0;

    void connectionClosed() override { calls.push_back("connectionClosed"); }
    void nextValidId(OrderId orderId) override {
        calls.push_back("nextValidId " + std::to_string(orderId));
    }
    void error(int id, int errorCode, const std::string& errorString) override {
        ++errors;
        calls.push_back("error " + std::to_string(id) + " " + std::to_string(errorCode) + " " +
                        errorString);
    }
    void managedAccounts(const std::string& accountsList) override {
        calls.push_back("managedAccounts " + accountsList);
    }
    void connectAck() override { calls.push_back("connectAck"); }
};
