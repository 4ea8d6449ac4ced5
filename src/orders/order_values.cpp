#include "orders/order_values.h"

#include <cmath>

namespace {

// No listed share trades near this; the broker cannot mean a price beyond it.
constexpr double kLimitPriceBound = 1e9;

}  // namespace

bool orderQuantity(const cJSON* item, int32_t* shares) {
    if (!cJSON_IsNumber(item)) return false;
    const double whole = std::trunc(item->valuedouble);
    if (!std::isfinite(whole) || whole < 1 || whole > INT32_MAX) return false;
    *shares = static_cast<int32_t>(whole);
    return true;
}

bool isOrderLimitPrice(double price) {
    return std::isfinite(price) && price < kLimitPriceBound;
}
