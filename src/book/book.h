// Helpers of the book that need no session.
#pragma once

#include <string>

// True when text is a number as JSON writes it (optional minus, no leading zeros, optional
// fraction and exponent), so that it can stand unquoted in a message.
bool isJsonNumber(const std::string& text);
