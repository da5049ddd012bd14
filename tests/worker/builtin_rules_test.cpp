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
    // Phrasing as clinicians write it: findings after their label, grades, laterality,
    // abbreviations, words split by a comma or "and"; each with a near miss.
    {"macular-amd", field, "Macula: soft drusen OU, RPE clumping OS", true},
    {"macular-amd", dx, "Wet AMD OD on anti-VEGF", true},
    {"macular-amd", note, "CNVM OS", true},
    {"macular-amd", field, "Posterior pole: no heme, CWS, drusen", false},
    {"macular-amd", note, "Drusen and RPE changes not seen OU", false},
    {"macular-family-history", note, "Mother had macular degen", true},
    {"macular-family-history", note, "No family history of AMD", false},
    {"pill-swallowing", note, "Trouble swallowing big pills", true},
    {"pill-swallowing", note, "Swallows pills without problems, takes AREDS", false},
    {"digital-eye-strain", note, "Eyes feel tired by end of workday", true},
    {"digital-eye-strain", note, "Screen strain after long sessions", true},
    {"digital-eye-strain", note, "Tired after night shifts, eyes comfortable", false},
    {"glare-night-vision", note, "Trouble seeing at night, headlight glare", true},
    {"glare-night-vision", note, "Denies glare, halos or starbursts", false},
    {"dry-eye-disease", note, "Eyes feel dry and scratchy by afternoon", true},
    {"dry-eye-disease", field, "Cornea: trace inferior SPK OD, 1+ OS", true},
    {"dry-eye-disease", note, "Gritty, foreign body sensation OU", true},
    {"dry-eye-disease", field, "Cornea: lissamine staining 2+ nasal OU", true},
    {"dry-eye-disease", note, "Denies pain, photophobia and dry eye", false},
    {"dry-eye-disease", note, "Dry AMD in both eyes", false},
    {"dry-eye-disease", field, "Cornea: clear, no staining OU", false},
    {"mgd-evaporative-dry-eye", field, "Lids: MG dropout 2+ OU, thickened meibum", true},
    {"mgd-evaporative-dry-eye", field, "Meibum: clear, glands express easily", false},
    {"mgd-evaporative-dry-eye", field, "Meibomian glands: inspissated OU", true},
    {"mgd-evaporative-dry-eye", field, "Meibomian glands: not inspissated", false},
    {"reflex-tearing", note, "Eyes are watery in the wind", true},
    {"reflex-tearing", note, "Tearing resolved after plugs", false},
    {"contact-lens-dryness", note, "SCL wearer, lenses dry out by 3 pm", true},
    {"contact-lens-dryness", note, "CL discomfort end of day", true},
    {"contact-lens-dryness", note, "CL wearer, no complaints", false},
    {"post-surgical-dryness", note, "LASIK 2012, dryness since", true},
    {"post-surgical-dryness", note, "Interested in LASIK, eyes comfortable", false},
    {"blepharitis", field, "Lids: 2+ anterior bleph OU", true},
    {"blepharitis", note, "Anterior blepharitis, now resolved", false},
    {"demodex-blepharitis", field, "Lashes: collarette at base OU", true},
    {"demodex-blepharitis", note, "Lashes clean, no collarettes or cylindrical dandruff", false},
    {"morning-crusting", note, "Eyes crusted shut on waking", true},
    {"morning-crusting", note, "AM crusting OU, worse in winter", true},
    {"morning-crusting", note, "No crusting in the morning", false},
    {"ocular-rosacea", field, "Lids: lid margin telangiectasias OU", true},
    {"ocular-rosacea", note, "r/o ocular rosacea", false},
    {"chalazion-stye", field, "Lids: internal hordeolum RLL", true},
    {"chalazion-stye", note, "Hordeolum OS - resolved", false},
    {"cosmetic-lid-irritation", note, "Uses lash growth serum nightly", true},
    {"cosmetic-lid-irritation", note, "Does not use lash serum", false},
    {"allergy-itchy-lids", note, "Eyes itchy and watery in spring", true},
    {"allergy-itchy-lids", field, "Tarsal conj: GPC superior OU", true},
    {"allergy-itchy-lids", note, "Itching denied, eyes comfortable", false},
    {"diabetic-retinopathy", field, "Retina: scattered dot-and-blot hemorrhages, microaneurysm OS", true},
    {"diabetic-retinopathy", note, "DM2, no NPDR, no DME OU", false},
    {"diabetic-retinopathy", note, "Dilated to evaluate for diabetic retinopathy", false},
    {"diabetes-no-retinopathy", dx, "DM II, on metformin", true},
    {"diabetes-no-retinopathy", note, "Mother has type 2 diabetes", false},
    {"cataract-lens-changes", field, "Lens: cortical spokes OU", true},
    {"cataract-lens-changes", field, "Lens: trace NS, 1+ cortical opacities OD", true},
    {"cataract-lens-changes", note, "Pseudophakia OU, PCIOL centered", false},
    {"cataract-lens-changes", field, "Cataract: none", false},
    {"cataract-lens-changes", note, "Early NS OU, not visually significant", true},
    {"cataract-lens-changes", note, "No NS, lens clear", false},
    {"general-eye-wellness", note, "Comprehensive eye exam, no concerns", true},
    {"general-eye-wellness", note, "Exam today for red eye", false},
    {"poor-diet", note, "No leafy greens, rarely eats fish", true},
    {"poor-diet", note, "Eats leafy greens daily", false},
    {"drop-instillation-trouble", note, "Parkinson's, family instills her drops", true},
    {"drop-instillation-trouble", note, "Trouble putting in drops", true},
    {"drop-instillation-trouble", note, "Instills drops herself, good dexterity", false},
    {"drop-instillation-trouble", field, "Drop instillation: has difficulty, daughter helps", true},
    {"drop-instillation-trouble", field, "Drop instillation: without difficulty", false},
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
