#pragma once
// The reader's fold of single code points, generated from the Unicode database by
// tools/unicode-fold.py.
#include <string>

// Appends what `c` folds to: its compatibility decomposition with combining marks dropped
// and full case folding applied ("É" → "e", "ﬁ" → "fi", "ß" → "ss", a mark → nothing).
void appendFolded(char32_t c, std::u32string& out);
// Category Ll.
bool isUnicodeLowercase(char32_t c);
