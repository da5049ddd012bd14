#pragma once
// Character classes of the Unicode database that text checks need.

// Categories Lu, Ll, Lt, Lm and Lo.
bool isUnicodeLetter(char32_t c);
// Category Nd.
bool isUnicodeDecimalDigit(char32_t c);
