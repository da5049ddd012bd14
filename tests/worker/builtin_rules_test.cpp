#include "builtin_rules.h"

#include <gtest/gtest.h>

#include "matching.h"
#include "reader_tables.h"

namespace {

TEST(WorkerBuiltinRules, TableParsesWithTheRuleIdsInOrder) {
    auto parsed = parseDefinitions(nlohmann::json::parse(builtinRulesJSON()));
    ASSERT_TRUE(parsed) << parsed.error();
    std::vector<std::string> ids;
    for (const auto& d : builtinDefinitions()) ids.push_back(d.id);
    // readerRuleIDs is the host's list, which a page test holds equal to the page's rules.
    EXPECT_EQ(ids, std::vector<std::string>(readerRuleIDs.begin(), readerRuleIDs.end()));
}

// Chart phrases as staff write them: each must trigger its rule, or (near misses) must not.
struct phraseCase {
    const char* rule;
    sourceKind kind;
    const char* text;
    bool triggers;
};

constexpr auto icd = sourceKind::structuredIcd;
constexpr auto dx = sourceKind::structuredDiagnosis;
constexpr auto note = sourceKind::clinicalControl;
constexpr auto field = sourceKind::clinicalLabeled;
constexpr auto cell = sourceKind::clinicalTable;

const phraseCase phraseCases[] = {
    {"macular-amd", icd, "H35.31", true},
    {"macular-amd", icd, "H35.3131", true},
    {"macular-amd", dx, "Nonexudative age-related macular degeneration, bilateral, early dry stage", true},
    {"macular-amd", note, "Scattered drusen OU, RPE mottling OS", true},
    {"macular-amd", icd, "H35.30", false},
    {"macular-amd", icd, "H35.81", false},
    {"macular-amd", note, "Macula flat, no drusen or RPE changes OU", false},
    {"macular-family-history", icd, "Z83.518", true},
    {"macular-family-history", field, "Family history: mother with macular degeneration", true},
    {"macular-family-history", note, "FHx AMD (father)", true},
    {"macular-family-history", note, "Nonexudative AMD OU", false},
    {"macular-family-history", field, "Family history: negative for AMD", false},
    {"low-macular-pigment", field, "MPOD: 0.21, low", true},
    {"low-macular-pigment", note, "Reduced macular pigment optical density OU", true},
    {"low-macular-pigment", field, "MPOD: 0.52, normal", false},
    {"amd-zinc-restriction", note, "Stopped AREDS because zinc causes GI upset", true},
    {"amd-zinc-restriction", note, "ARMS2 risk allele carrier", true},
    {"amd-zinc-restriction", note, "Zinc level normal", false},
    {"pill-swallowing", icd, "R13.10", true},
    {"pill-swallowing", note, "Pt has difficulty swallowing large pills", true},
    {"pill-swallowing", note, "Denies dysphagia", false},
    {"digital-eye-strain", icd, "H53.143", true},
    {"digital-eye-strain", note, "Eye strain after 8 hrs computer work daily", true},
    {"digital-eye-strain", note, "Complains of asthenopa with screens", true},  // one letter dropped
    {"digital-eye-strain", note, "No eye strain reported", false},
    {"glare-night-vision", note, "Reports glare and halos when driving at night", true},
    {"glare-night-vision", icd, "H53.71", true},
    {"glare-night-vision", field, "Night driving: no difficulty", false},
    {"dry-eye-disease", icd, "H04.123", true},
    {"dry-eye-disease", dx, "Dry eye syndrome of bilateral lacrimal glands", true},
    {"dry-eye-disease", field, "TBUT: 5 sec OU, rapid TBUT", true},
    {"dry-eye-disease", field, "Cornea: 2+ SPK inferior OU", true},
    {"dry-eye-disease", note, "Denies dry eye, itching or burning", false},
    {"dry-eye-disease", field, "TBUT: 12 sec OU", false},
    {"dry-eye-disease", icd, "H04.20", false},
    {"mgd-evaporative-dry-eye", icd, "H02.889", true},
    {"mgd-evaporative-dry-eye", field, "Lids: inspissated meibomian glands, toothpaste meibum", true},
    {"mgd-evaporative-dry-eye", note, "Meibomain gland dysfunction OU", true},  // swapped letters
    {"mgd-evaporative-dry-eye", note, "Meibomian glands express clear, no MGD", false},
    {"reflex-tearing", icd, "H04.203", true},
    {"reflex-tearing", note, "Pt reports watery eyes outdoors", true},
    {"reflex-tearing", note, "No epiphora", false},
    {"contact-lens-dryness", note, "Soft contact lens wearer, end of day dryness, reduced wear time", true},
    {"contact-lens-dryness", note, "Contact lenses fit well, no dryness", false},
    {"post-surgical-dryness", note, "s/p LASIK 2015 OU, now dry and gritty", true},
    {"post-surgical-dryness", icd, "H59.093", true},
    {"post-surgical-dryness", note, "Considering LASIK consult", false},
    {"blepharitis", icd, "H01.003", true},
    {"blepharitis", field, "Lids/Lashes: 1+ scurf, lid margin erythema OU", true},
    {"blepharitis", note, "Lids and lashes clear, no blepharitis", false},
    {"demodex-blepharitis", icd, "B88.0", true},
    {"demodex-blepharitis", field, "Lashes: cylindrical dandruff / collarettes OU", true},
    {"demodex-blepharitis", note, "Negative for Demodex", false},
    {"morning-crusting", note, "Lids stuck together in the morning", true},
    {"morning-crusting", note, "Crusting on lashes each morning", true},
    {"morning-crusting", note, "No morning crusting", false},
    {"ocular-rosacea", dx, "Ocular rosacea", true},
    {"ocular-rosacea", icd, "L71.9", true},
    {"ocular-rosacea", icd, "L71.0", false},
    {"chalazion-stye", icd, "H00.14", true},
    {"chalazion-stye", note, "Recurrent styes RUL", true},
    {"chalazion-stye", note, "Prior chalazion excision", false},
    {"cosmetic-lid-irritation", note, "Wears eyelash extensions, lid irritation since", true},
    {"cosmetic-lid-irritation", note, "Heavy eye makeup daily with lid margin irritation", true},
    {"cosmetic-lid-irritation", note, "No makeup use", false},
    {"allergy-itchy-lids", icd, "H10.13", true},
    {"allergy-itchy-lids", note, "Seasonal allergies with itchy eyes", true},
    {"allergy-itchy-lids", field, "Allergies: penicillin (rash)", false},
    {"diabetic-retinopathy", icd, "E11.3293", true},
    {"diabetic-retinopathy", note, "Mild NPDR OU without DME", true},
    {"diabetic-retinopathy", icd, "E11.9", false},
    {"diabetic-retinopathy", note, "Dilated exam: no diabetic retinopathy OU", false},
    {"diabetes-no-retinopathy", icd, "E11.9", true},
    {"diabetes-no-retinopathy", field, "A1c: 7.4 (3/2025)", true},
    {"diabetes-no-retinopathy", field, "Family history: diabetes (father)", false},
    {"diabetes-no-retinopathy", note, "Denies diabetes", false},
    {"cataract-lens-changes", icd, "H25.13", true},
    {"cataract-lens-changes", field, "Lens: 2+ NS OU", true},
    {"cataract-lens-changes", note, "Early cortical cataract OD", true},
    {"cataract-lens-changes", note, "Pseudophakia OU, s/p cataract extraction 2019", false},
    {"cataract-lens-changes", field, "Lens: clear OU", false},
    {"general-eye-wellness", icd, "Z01.00", true},
    {"general-eye-wellness", note, "Routine annual eye exam, healthy exam", true},
    {"general-eye-wellness", icd, "Z01.01", false},
    {"poor-diet", note, "Does not take vitamins, limited diet", true},
    {"poor-diet", note, "Poor diet, eats fast food most days", true},
    {"poor-diet", note, "Balanced diet, takes multivitamin", false},
    {"drop-instillation-trouble", note, "Arthritis in hands, difficulty getting drops in", true},
    {"drop-instillation-trouble", note, "Essential tremor", true},
    {"drop-instillation-trouble", note, "Instills drops without difficulty", false},
    {"zinc-deficiency", icd, "E60", true},
    {"zinc-deficiency", note, "Low serum zinc per PCP", true},
    {"zinc-deficiency", icd, "E61.1", false},
};

TEST(WorkerBuiltinRules, RealChartPhrases) {
    compiledRules rules(builtinDefinitions());
    for (const auto& c : phraseCases) {
        auto matched = rules.match(chartSnapshot{{{c.kind, c.text, ""}}});
        bool found = std::find(matched.begin(), matched.end(), c.rule) != matched.end();
        EXPECT_EQ(found, c.triggers) << c.rule << " / " << c.text;
    }
}

TEST(WorkerBuiltinRules, EveryRuleHasAMatchingAndANearMissPhrase) {
    for (const auto& d : builtinDefinitions()) {
        bool matching = false, nearMiss = false;
        for (const auto& c : phraseCases)
            if (c.rule == d.id) (c.triggers ? matching : nearMiss) = true;
        EXPECT_TRUE(matching && nearMiss) << d.id;
    }
}

}  // namespace
