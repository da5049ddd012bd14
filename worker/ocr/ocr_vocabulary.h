#pragma once
// Corrections of a read line by the closed vocabulary of eye exams: the laterality tokens
// OD, OS and OU, and the case of letters whose small and capital forms differ only in size.
//
// Decisions:
// - A token of two symbols (brackets and trailing punctuation aside) whose first is an O
//   or a zero and whose second is D, S or U in either case is a laterality token when its
//   shape leaves no other reading: "0D", "0S", "0U" and "OD"-shaped capitals are never
//   anything else in a chart. A reading in small letters ("os", "ou", "od", "oS") is one
//   only among eye-exam words: the line has another laterality token, an eye-exam word,
//   an acuity ("20/40") or a grade ("2+"), so that "os" of prose elsewhere stays.
// - A second symbol read as a digit or another letter ("00", "05", "OV") is one only when
//   the model had the letter among its alternatives there, and among eye-exam words.
// - A word of three or more capitals with a zero for its O that is an eye-exam word is
//   that word ("I0P" is "IOP", "0CT" is "OCT"); other capitals with zeros stay ("H0P").
// - Case: a capital C, O, S, U, V, W, X or Z right after a small letter at the end of a
//   word is small ("sC" is "sc", "SeC" is "Sec"); the model tells those letters' cases by
//   size alone, which a monospace face blurs. Inside a word it stays ("McCoy", "MgSO4").
#include "ocr_read.h"

// The laterality tokens and the eye-exam words with zeros, as above.
decodedLine fixEyeExamTokens(decodedLine line);
decodedLine fixLookalikeCase(decodedLine line);
