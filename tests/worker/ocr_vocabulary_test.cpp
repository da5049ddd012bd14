#include "ocr_vocabulary.h"

#include <gtest/gtest.h>

#include "decoded_lines.h"

namespace {

using decodedlines::lineOf;
using decodedlines::withAlternative;

TEST(FixEyeExamTokens, ReadsOdOsOuByShapeAndPlace) {
    struct Case {
        const char* what;
        decodedLine line;
        const char* fixed;
    };
    const Case cases[] = {
        {"zero for the O", lineOf("Lens: 2+ NS 0U"), "Lens: 2+ NS OU"},
        {"beside punctuation and acuities", lineOf("VA cc: 0D 20/30, 0S 20/40"), "VA cc: OD 20/30, OS 20/40"},
        {"in brackets", lineOf("cataract (0U)"), "cataract (OU)"},
        {"a small o before a capital: sizes alone differ", lineOf("scurf on lashes oS"), "scurf on lashes OS"},
        {"small letters among eye-exam words", lineOf("Macula: flat ou"), "Macula: flat OU"},
        {"small letters before an acuity", lineOf("os 20/40"), "OS 20/40"},
        {"small letters after a finding, ending the line", lineOf("Allergic conjunctivitis, ou"),
         "Allergic conjunctivitis, OU"},
        {"small letters after a finding, before a dash", lineOf("Blepharitis od - H01.003"), "Blepharitis OD - H01.003"},
        {"the os of prose, more words after it", lineOf("the os calcis was fractured"), "the os calcis was fractured"},
        {"a first word of small letters", lineOf("ou est la gare"), "ou est la gare"},
        {"QD is once a day", lineOf("Tears QD"), "Tears QD"},
        {"three letters are no laterality", lineOf("0DS ODD 0Ux"), "0DS ODD 0Ux"},
        {"a digit for the D with D among the alternatives", withAlternative("TBUT: 4 sec 00", 13, "D", 0.02f),
         "TBUT: 4 sec OD"},
        {"just under the evidence", withAlternative("TBUT: 4 sec 00", 13, "D", 0.0199f), "TBUT: 4 sec 00"},
        {"a number without the letter among the alternatives", lineOf("IOP at 9 05"), "IOP at 9 05"},
        {"5 for the S among eye words", withAlternative("IOP 05", 5, "S", 0.3f), "IOP OS"},
        {"5 for the S without eye words: a number", withAlternative("at 9 05 pm", 6, "S", 0.3f), "at 9 05 pm"},
        {"an eye-exam word with a zero for its O", lineOf("I0P: 13, 0CT, D0B"), "IOP: 13, OCT, DOB"},
        {"other capitals with a zero stay", lineOf("H0P 10P I0"), "H0P 10P I0"},
    };
    for (const Case& c : cases) {
        decodedLine fixed = fixEyeExamTokens(c.line);
        EXPECT_EQ(fixed.text, c.fixed) << c.what;
        EXPECT_EQ(joinedText(fixed.symbols), fixed.text) << c.what;
    }
}

TEST(FixLookalikeCase, MakesSizeOnlyCapitalsAfterSmallLettersSmall) {
    struct Case {
        const char* text;
        const char* fixed;
    };
    const Case cases[] = {
        {"VA sC: OD", "VA sc: OD"},   // a capital after a small letter
        {"3 SeC OD", "3 Sec OD"},     // the first letter may be a capital
        {"VA SC", "VA SC"},           // capitals alone stay
        {"MgSO4 McCoy", "MgSO4 McCoy"}, // inside a word it stays
        {"mmHg", "mmHg"},             // H has a small form of its own
        {"disC", "disc"},
    };
    for (const Case& c : cases) EXPECT_EQ(fixLookalikeCase(lineOf(c.text)).text, c.fixed) << c.text;
}

}  // namespace
