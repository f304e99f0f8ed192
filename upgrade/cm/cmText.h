#pragma once
// Decimal text functions of the upgrade assistant's control library (no Qt).

// True when text holds at least one character and only the digits 0 to 9.
bool IsAllDigits(const char* text);

// The decimal value of text, read digit by digit up to its end without checking the characters
// (each adds its code minus that of "0"), in 32-bit arithmetic that wraps. A null text is 0.
int DigitsToInt(const char* text);
