// Helpers of the book that need no session.
#pragma once

#include <string>

// True when text is a number as JSON writes it (optional minus, no leading zeros, optional
// fraction and exponent), so that it can stand unquoted in a message.
bool isJsonNumber(const std::string& text);

// A double as the messages write it: "%f" (six decimals), or null when it is not finite, which
// "%f" would write as nan or inf and so break the line.
std::string jsonFixed(double value);
