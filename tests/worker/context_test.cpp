#include "context.h"

#include <gtest/gtest.h>

#include "matching.h"

namespace {

// Findings of one's own and of the family, as small definitions: which fire on a text.
std::vector<std::string> fired(const std::string& text, sourceKind kind = sourceKind::clinicalControl,
                               const std::string& heading = "") {
    static const compiledRules rules = [] {
        auto parsed = parseDefinitions(nlohmann::json::parse(R"([
            {"id": "amd", "priority": 1, "clauses": [{"mode": "phrase", "variants": ["AMD", "drusen", "heme", "CWS"]}]},
            {"id": "dry", "priority": 1, "clauses": [{"mode": "phrase", "variants": ["dry eye", "photophobia", "dryness"]}]},
            {"id": "lids", "priority": 1, "clauses": [{"mode": "phrase", "variants": ["blepharitis", "hordeolum", "chalazion"]}]},
            {"id": "glaucoma", "priority": 1, "clauses": [{"mode": "phrase", "variants": ["glaucoma", "glaucoma suspect"]}]},
            {"id": "pain", "priority": 1, "clauses": [{"mode": "phrase", "variants": ["pain", "itching", "flashes"]}]},
            {"id": "chest", "priority": 1, "clauses": [{"mode": "phrase", "variants": ["pneumonia", "effusion", "chest pain", "fever", "edema", "mass"]}]},
            {"id": "amd-family", "priority": 1, "familyHistory": true, "clauses": [{"mode": "phrase", "variants": ["AMD", "glaucoma"]}, {"mode": "icd_prefix", "code": "Z80"}, {"mode": "icd_prefix", "code": "Z83"}, {"mode": "icd_prefix", "code": "Z84"}, {"mode": "icd_prefix", "code": "Z85"}, {"mode": "icd_prefix", "code": "Z79"}]}
        ])"));
        EXPECT_TRUE(parsed);
        return compiledRules(parsed ? *parsed : std::vector<definition>{});
    }();
    return rules.match(chartSnapshot{{{kind, text, heading}}});
}

bool fires(const std::string& text, const std::string& rule) {
    auto ids = fired(text);
    return std::find(ids.begin(), ids.end(), rule) != ids.end();
}

struct row {
    const char* text;
    const char* rule;
    bool fires;
};

void expectRows(std::initializer_list<row> rows) {
    for (const auto& r : rows) EXPECT_EQ(fires(r.text, r.rule), r.fires) << r.rule << " / " << r.text;
}

TEST(WorkerContext, NegationReachesOverAList) {
    expectRows({
        {"Posterior pole: no heme, CWS, drusen", "amd", false},      // the last item of a comma list
        {"Denies pain, photophobia and dry eye", "dry", false},
        {"No AMD, drusen, or dry eye", "dry", false},                 // a comma before the closing "or"
        {"no pain nor dry eye", "dry", false},
        {"Negative for pain / dry eye", "dry", false},
        {"No pain. Dry eye OU", "dry", true},                         // the sentence ends the reach
        {"No pain; dry eye OU", "dry", true},
        {"No pain\ndry eye OU", "dry", true},
        {"No pain\tdry eye OU", "dry", true},                         // a tab
        {"No pain   dry eye OU", "dry", true},                        // three spaces
        {"No pain  dry eye OU", "dry", false},                        // two are one gap
        {"Without dry eye", "dry", false},
        {"w/o dry eye", "dry", false},
        {"Free of dry eye", "dry", false},
        {"absence of dry eye", "dry", false},
        {"Exam fails to reveal drusen", "amd", false},
        {"Fundus unremarkable for drusen", "amd", false},
        {"No evidence of drusen OU", "amd", false},
        {"No signs of blepharitis", "lids", false},
        {"Pt never had glaucoma", "glaucoma", false},
        {"Lens clear of drusen", "amd", false},
    });
}

// The same engine reads clinical notes of any kind.
TEST(WorkerContext, GeneralClinicalSentences) {
    expectRows({
        {"The patient denies chest pain, fever, or shortness of breath.", "chest", false},
        {"No evidence of pneumonia or pleural effusion.", "chest", false},
        {"Infiltrate in the right lower lobe consistent with pneumonia.", "chest", true},
        {"She reports no nausea, no vomiting and some edema.", "chest", true},
        {"There is no pneumothorax; a small left effusion is present.", "chest", true},
        {"CT of the head was negative for mass.", "chest", false},
        {"Pneumonia was ruled out.", "chest", false},
        {"CT rules out pneumonia.", "chest", false},
        {"Negative chest x-ray for pneumonia", "chest", false},
        {"Gram negative rods; pneumonia", "chest", true},
        {"Nothing to suggest pneumonia.", "chest", false},
        {"Edema not demonstrated.", "chest", false},
        {"Doubt pneumonia.", "chest", false},
        {"No pleural effusion is identified.", "chest", false},
        {"No history of smoking and the patient has pneumonia.", "chest", true},
        {"A man without significant history who presents with chest pain.", "chest", true},
        {"He has not had chest pain since his pneumonia was treated.", "chest", true},
        {"The patient never had chest pain before.", "chest", false},
        {"Likely pneumonia, start antibiotics.", "chest", true},
        {"Pneumonia, free air under the diaphragm", "chest", true},  // "free" reaches its own item only
        {"Patient chest pain free since admission", "chest", false},
        {"Mass cannot be seen on this study", "chest", false},
    });
}

TEST(WorkerContext, BackwardTriggersCoverTheirItem) {
    expectRows({
        {"Dry eye OU, drusen not seen", "dry", true},      // a later cue does not reach back over a comma
        {"Dry eye OU, drusen not seen", "amd", false},
        {"drusen and CWS not seen", "amd", false},
        {"dry eye and drusen not seen", "dry", false},     // the list is joined to the cue
        {"Drusen absent OU", "amd", false},
        {"Glaucoma ruled out", "glaucoma", false},
        {"Demodex negative, dry eye", "dry", true},
        {"dry eye none", "dry", false},
        {"Dry eye OU, itching denied", "dry", true},
    });
}

TEST(WorkerContext, TerminatorsEndTheReach) {
    expectRows({
        {"No pain but dry eye OU", "dry", true},
        {"No pain, however dry eye OU", "dry", true},
        {"No drusen except dry eye", "dry", true},
        {"Denies pain aside from dry eye", "dry", true},
        {"No complaints other than dry eye", "dry", true},
        {"No history of pain who now presents with dry eye", "dry", true},
        {"Negative for pain and positive for dry eye", "dry", true},
        {"No pain, personal history of dry eye", "dry", true},
        {"Denies pain, reports dry eye", "dry", true},
        {"No flashes, otherwise dry eye OU", "dry", true},
        {"No drusen but", "amd", false},                       // a terminator right after the cue
        {"no but dry eye", "dry", true},
        {"Denies itching, dry eye due to screens", "dry", true},  // a terminator makes a later item a clause
        {"Denies itching due to dry eye", "pain", false},       // but keeps what its own item negated
        {"No pain, mild dry eye OU", "dry", true},              // a grade or affirming word starts a statement
        {"No drusen, 2+ CWS", "amd", true},
        {"No pain and the dry eye was treated", "dry", true},   // so does a verb
        {"No pain since dry eye began", "dry", true},
        {"No heme or drusen is seen", "amd", false},            // unless the finding's status follows it
        {"No mild or moderate drusen", "amd", false},           // in the cue's own item it changes nothing
    });
}

TEST(WorkerContext, PseudoTriggersNegateNothing) {
    expectRows({
        {"No change in dry eye", "dry", true},
        {"Dry eye: no improvement with drops", "dry", true},
        {"dry eye, not improved", "dry", true},
        {"Hordeolum not resolved", "lids", true},
        {"No relief of dry eye with AT", "dry", true},
        {"No new drusen", "amd", false},                       // "no new" negates: none has appeared
        {"Not only dry eye but blepharitis", "dry", true},
        {"Denies pain, no change in dry eye", "dry", true},    // a pseudo-trigger ends the reach before it
        {"No increase in drusen", "amd", true},
        {"Pt could not tolerate dryness", "dry", true},
    });
}

TEST(WorkerContext, ResolvedConditionsDoNotCount) {
    expectRows({
        {"Hordeolum OS - resolved", "lids", false},
        {"Anterior blepharitis, now resolved", "lids", false},  // alone in its item: the item before
        {"Chalazion, resolved 3/2024", "lids", false},
        {"Blepharitis, hordeolum resolved", "lids", true},      // "blepharitis" keeps: the item has content
        {"Chalazion RLL, resolved after I&D", "lids", false},   // first in its item: the item before
        {"Blepharitis, dry eye, now resolved", "lids", true},   // one item before, not two
        {"Blepharitis OU, suspect drusen", "lids", true},       // a trigger reaching forward too stays in its item
        {"Chalazion healed", "lids", false},
        {"Blepharitis no longer present", "lids", false},
        {"No longer has dry eye", "dry", false},
        {"Hx of blepharitis", "lids", true},                    // a history without resolution counts
        {"History of chalazion, resolved", "lids", false},
        {"Resolved: chalazion", "lids", false},                 // the whole label reaches its value
        {"s/p chalazion", "lids", false},
        {"s/p chalazion, dry eye", "dry", true},                // "s/p" reaches its item only
    });
}

TEST(WorkerContext, UncertainMentionsDoNotCount) {
    expectRows({
        {"Possible glaucoma", "glaucoma", false},
        {"Questionable drusen OD", "amd", false},
        {"r/o glaucoma", "glaucoma", false},
        {"Rule out glaucoma", "glaucoma", false},
        {"Cannot rule out glaucoma", "glaucoma", false},
        {"?glaucoma", "glaucoma", false},
        {"? drusen OS", "amd", false},
        {"glaucoma?", "glaucoma", false},
        {"AMD (?)", "amd", false},
        {"Drusen vs CWS", "amd", false},
        {"Glaucoma suspect OU", "glaucoma", true},              // the variant names the uncertain form
        {"Dilated to evaluate for drusen", "amd", false},
        {"Probable glaucoma", "glaucoma", true},                // a working diagnosis
        {"Dry eye? yes, pain", "pain", true},                   // "?" ends its sentence
    });
}

TEST(WorkerContext, HypotheticalMentionsDoNotCount) {
    expectRows({
        {"Return if flashes or pain", "pain", false},
        {"RTC if dry eye worsens", "dry", false},
        {"Watch for flashes", "pain", false},
        {"Should pain develop, call", "pain", false},
        {"Should use AT for dry eye", "dry", true},              // no onset named
        {"At risk for glaucoma", "glaucoma", false},
        {"Glaucoma precautions given", "glaucoma", false},
        {"Use AT if needed for dry eye", "dry", true},
    });
}

TEST(WorkerContext, FamilyHistoryIsAnotherPersons) {
    struct familyRow {
        const char* text;
        std::vector<std::string> ids;
    };
    for (const auto& r : std::initializer_list<familyRow>{
             {"Family history: mother with AMD", {"amd-family"}},
             {"Mother had AMD, pt has dry eye", {"dry", "amd-family"}},  // "pt" ends the mother's reach
             {"Mother: glaucoma", {"amd-family"}},
             {"Glaucoma in the family", {"amd-family"}},
             {"No family history of AMD", {}},
             {"Family history: none", {}},
             {"FHx: denies glaucoma, AMD", {}},
             {"Mother brings pt in, AMD OS", {"amd"}},
             {"AMD OS, son drove her today", {"amd"}},
             {"Z83.511", {"amd-family"}},
             {"Z80.0", {"amd-family"}},
             {"Z84.89", {"amd-family"}},
             {"Z85.3", {}},
             {"Z79.4", {}},
             {"Family History:\nglaucoma\n\nAMD OS", {"amd", "amd-family"}},  // a blank line ends the block
             {"Family History:\nglaucoma\nAssessment:\nAMD OS", {"amd", "amd-family"}},
         })
        EXPECT_EQ(fired(r.text), r.ids) << r.text;
    EXPECT_EQ(fired("AMD", sourceKind::clinicalTable, "Relation | Condition"), std::vector<std::string>{"amd-family"});
}

TEST(WorkerContext, AHeadingThatFilesEntriesAsOver) {
    EXPECT_EQ(fired("Chalazion LUL", sourceKind::structuredDiagnosis, "Resolved problems"), std::vector<std::string>{});
    EXPECT_EQ(fired("Chalazion LUL", sourceKind::structuredDiagnosis, "Inactive"), std::vector<std::string>{});
    EXPECT_EQ(fired("Chalazion LUL", sourceKind::structuredDiagnosis, "Active problems"), std::vector<std::string>{"lids"});
    EXPECT_EQ(fired("Chalazion LUL", sourceKind::structuredDiagnosis, "Past ocular history"), std::vector<std::string>{"lids"});
}

TEST(WorkerContext, LabelsAndTheirValues) {
    expectRows({
        {"Drusen: no", "amd", false},                           // a one-word label
        {"Dry eye: none", "dry", false},
        {"Dry eye: neg OU", "dry", false},
        {"Drusen: nil", "amd", false},
        {"Drusen: 0", "amd", false},
        {"Drusen: -", "amd", false},
        {"Drusen: (-)", "amd", false},
        {"ROS: (-) pain, (-) itching, (+) dry eye", "dry", true},   // "(-)" before an item negates that item
        {"ROS: (-) pain, (-) itching, (+) dry eye", "pain", false},
        {"drusen (-), dry eye (+)", "amd", false},                  // and after it, its item
        {"drusen (-), dry eye (+)", "dry", true},
        {"Glaucoma: ?", "glaucoma", false},
        {"Hordeolum: resolved", "lids", false},
        {"Dry eye: denies", "dry", false},
        {"Drusen: 2+ OU", "amd", true},
        {"Drusen imaging: not performed", "amd", false},         // a test not done finds nothing
        {"Lens: cortical spokes, drusen", "amd", true},
        {"1) Dry eye syndrome 2) Pinguecula  F/U: none", "dry", true},   // "none" negates "F/U" only
        {"Plan: AT qid. F/U: none", "dry", false},
        {"Denies: pain, itching", "pain", false},                // a trigger in a label reaches the value
        {"ROS negative for: dry eye, pain", "dry", false},
        {"No pain, Lens: drusen", "amd", true},                  // the label starts a sentence
        {"No pain, dry eye: 2+ OU", "dry", true},
        {"Drusen: none\nDry eye: yes", "dry", true},
        {"Time 10:30 no pain, dry eye", "dry", false},           // a time's colon is no label
        {"drusen in the left eye: none", "amd", false},          // a label of five words
        {"drusen seen in the left eye: none", "amd", true},      // six: the last word alone is the label
    });
}

TEST(WorkerContext, EnumerationsStartSentences) {
    expectRows({
        {"1) No pain 2) Dry eye OU", "dry", true},
        {"#1 No pain #2 dry eye", "dry", true},
        {"1. No pain\n2. Dry eye", "dry", true},
        {"- No pain\n- dry eye", "dry", true},
        {"No pain (grade 1) dry eye", "dry", false},            // "1)" after "(" is no enumeration
        {"No pain 12) dry eye", "dry", true},                   // two digits enumerate
        {"No pain 123) dry eye", "dry", false},                 // three do not
    });
}

TEST(WorkerContext, TriggersAndReachAsTheToolShowsThem) {
    std::string text = "No heme, CWS. Drusen not seen";
    auto tokens = textTokens(text);
    auto c = contextOf(text, tokens, "", {});
    ASSERT_EQ(c.triggers.size(), 2u);
    EXPECT_EQ(c.triggers[0].phrase, "no");
    EXPECT_EQ(c.triggers[0].foreBegin, 1u);
    EXPECT_EQ(c.triggers[0].foreEnd, 3u);  // heme, CWS
    EXPECT_EQ(c.triggers[1].phrase, "not seen");
    EXPECT_EQ(c.triggers[1].backBegin, 3u);
    EXPECT_EQ(c.triggers[1].backEnd, 4u);
    EXPECT_EQ(c.sentence, (std::vector<std::size_t>{0, 0, 0, 1, 1, 1}));
}

// Long runs of cues, labels and questions stay correct at their ends.
TEST(WorkerContext, RunsOfCues) {
    std::string cues;
    for (int i = 0; i < 2000; ++i) cues += "no ";
    EXPECT_FALSE(fires(cues + "dry eye", "dry"));
    EXPECT_TRUE(fires(cues + ". dry eye", "dry"));
    std::string labels;
    for (int i = 0; i < 500; ++i) labels += "a: b: ";
    EXPECT_TRUE(fires(labels + "dry eye", "dry"));
}

}  // namespace
