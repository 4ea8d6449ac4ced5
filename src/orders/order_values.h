// The numbers of an order as the parent writes them, checked before anything reaches the broker.
// cJSON clamps an integer's value to 32 bits and keeps inf for 1e999, so a quantity of 1e308 or
// 2^63 would go out as 2147483647 shares and a price of 1e999 as the text "inf".
#pragma once

#include <cjson/cJSON.h>

#include <cstdint>

// Shares of a JSON number: the fraction cut off, then 1 to 2147483647. False for anything else
// (not a number, not finite, below one share after the cut, beyond 32 bits).
[[nodiscard]] bool orderQuantity(const cJSON* item, int32_t* shares);

// A limit price must be finite and below 10^9; negative means none, as the absent key does.
[[nodiscard]] bool isOrderLimitPrice(double price);
