/*
 * Defines the three fixed word lists that readerTableHas can search, one exact, case-sensitive
 * comparison at a time. The include matters to the definitions: a const object at namespace scope
 * has internal linkage unless an earlier extern declaration, here the header's, gives it external
 * linkage.
 */
#include "reader_tables.h"

// Kept in the page's order; tests/ui/reader-rules/tables.test.js reads these lists.
const std::array<std::string_view, 26> readerRuleIDs = {
    "macular-amd",
    "macular-family-history",
    "low-macular-pigment",
    "amd-zinc-restriction",
    "pill-swallowing",
    "digital-eye-strain",
    "glare-night-vision",
    "dry-eye-disease",
    "mgd-evaporative-dry-eye",
    "reflex-tearing",
    "contact-lens-dryness",
    "post-surgical-dryness",
    "blepharitis",
    "demodex-blepharitis",
    "morning-crusting",
    "ocular-rosacea",
    "chalazion-stye",
    "cosmetic-lid-irritation",
    "allergy-itchy-lids",
    "diabetic-retinopathy",
    "diabetes-no-retinopathy",
    "cataract-lens-changes",
    "general-eye-wellness",
    "poor-diet",
    "drop-instillation-trouble",
    "zinc-deficiency",
};

// The size is repeated in the header and has to match the entries: a surplus entry fails to
// compile, but a missing one leaves an empty string_view at the end, and readerTableHas would then
// accept an empty value.
const std::array<std::string_view, 20> readerProductFamilies = {
    "macular-support",
    "meso-z",
    "premier-formula",
    "zinc-free-areds-2",
    "areds-2-chewable",
    "whole-body-drink-mix",
    "tear-support",
    "tear-support-plus",
    "organic-tears",
    "warming-eye-mask",
    "rivururiz-pro",
    "raduzidir",
    "raduzidir-warming",
    "raduzidir-manuka",
    "lid-revive-pro",
    "glucose-2",
    "ocular-health-formula",
    "whole-body-formula",
    "easydrop-applicator",
    "zinc-supplement",
};

const std::array<std::string_view, 6> readerMatchingSources = {
    "structured_icd", "structured_diagnosis", "clinical_control", "clinical_table", "clinical_labeled", "visible_block",
};
