#include "builtin_rules.h"

namespace {

// ICD-10-CM codes and the words staff write in problem lists, exam fields and notes. Short
// abbreviations that are ordinary words elsewhere are avoided or bound to a neighbour
// ("lens" with "NS"); findings that are normal values as often as not ("TBUT", "Schirmer")
// count only with the word that makes them abnormal.
constexpr std::string_view table = R"json([
{"id": "macular-amd", "priority": 1, "clauses": [
  {"mode": "icd_prefix", "code": "H35.31"},
  {"mode": "icd_prefix", "code": "H35.32"},
  {"mode": "phrase", "typoTolerance": true, "variants": ["macular degeneration", "age-related macular degeneration",
    "ARMD", "AMD", "drusen", "geographic atrophy", "RPE changes", "RPE mottling", "CNV",
    "choroidal neovascularization", "anti-VEGF", "exudative AMD", "nonexudative AMD", "nonexudative ARMD",
    "wet AMD", "dry AMD", "neovascular AMD", "nAMD", "CNVM", "choroidal neovascular membrane", "macular degen",
    "reticular pseudodrusen", "drusenoid PED", "RPE atrophy", "RPE clumping", "RPE hyperpigmentation",
    "pigment mottling", "macular pigment mottling"]}]},
{"id": "macular-family-history", "priority": 1, "familyHistory": true, "clauses": [
  {"mode": "icd_exact", "code": "Z83.518"},
  {"mode": "phrase", "typoTolerance": true, "variants": ["macular degeneration", "AMD", "ARMD", "drusen",
    "geographic atrophy", "wet AMD", "dry AMD",
    "macular degen"]}]},
{"id": "low-macular-pigment", "priority": 1, "clauses": [
  {"mode": "phrase", "variants": ["low MPOD", "reduced MPOD", "decreased MPOD", "MPOD score low",
    "reduced macular pigment optical density", "low macular pigment", "reduced macular pigment",
    "decreased macular pigment"]},
  {"mode": "all_terms", "terms": ["macular pigment", "low"], "withinTokens": 7},
  {"mode": "all_terms", "terms": ["MPOD", "low"], "withinTokens": 5}]},
{"id": "amd-zinc-restriction", "priority": 1, "clauses": [
  {"mode": "phrase", "variants": ["zinc-free", "zinc intolerance", "intolerant of zinc", "zinc restriction",
    "avoid zinc", "ARMS2", "CFH genotype", "CFH risk allele"]},
  {"mode": "all_terms", "terms": ["zinc", "GI upset"], "withinTokens": 10},
  {"mode": "all_terms", "terms": ["zinc", "nausea"], "withinTokens": 8}]},
{"id": "pill-swallowing", "priority": 2, "clauses": [
  {"mode": "icd_prefix", "code": "R13.1"},
  {"mode": "phrase", "typoTolerance": true, "variants": ["dysphagia", "difficulty swallowing",
    "trouble swallowing", "cannot swallow pills", "can't swallow pills", "unable to swallow pills",
    "difficulty swallowing pills", "pill fatigue", "prefers chewable", "chewable vitamins",
    "large pills", "trouble with pills", "hard time swallowing pills", "chokes on pills", "gags on pills",
    "pills too big", "could not swallow pills", "unable to swallow"]},
  {"mode": "all_terms", "terms": ["swallowing", "pills"], "withinTokens": 4}]},
{"id": "digital-eye-strain", "priority": 1, "clauses": [
  {"mode": "icd_prefix", "code": "H53.14"},
  {"mode": "phrase", "typoTolerance": true, "variants": ["asthenopia", "eye strain", "eyestrain",
    "digital eye strain", "computer vision syndrome", "eye fatigue", "tired eyes", "accommodative strain",
    "excessive screen time", "visual fatigue", "eyes feel tired", "eyes tired", "eyes are tired", "eyes get tired",
    "asthenopic"]},
  {"mode": "all_terms", "terms": ["screen time", "eyes"], "withinTokens": 12},
  {"mode": "all_terms", "terms": ["computer", "strain"], "withinTokens": 8},
  {"mode": "all_terms", "terms": ["screen", "strain"], "withinTokens": 8}]},
{"id": "glare-night-vision", "priority": 2, "clauses": [
  {"mode": "icd_exact", "code": "H53.71"},
  {"mode": "icd_prefix", "code": "H53.6"},
  {"mode": "phrase", "variants": ["glare", "glare sensitivity", "night vision", "poor night vision",
    "night driving difficulty", "difficulty driving at night", "trouble driving at night",
    "reduced contrast sensitivity", "halos around lights", "halos", "starbursts", "nyctalopia",
    "trouble seeing at night", "difficulty seeing at night", "poor vision at night", "headlight glare", "night glare"]},
  {"mode": "all_terms", "terms": ["night driving", "difficulty"], "withinTokens": 6}]},
{"id": "dry-eye-disease", "priority": 1, "clauses": [
  {"mode": "icd_prefix", "code": "H04.12"},
  {"mode": "icd_prefix", "code": "H16.22"},
  {"mode": "phrase", "typoTolerance": true, "variants": ["dry eye", "dry eyes", "dry eye syndrome",
    "dry eye disease", "DES", "DED", "KCS", "keratoconjunctivitis sicca", "sicca", "tear film instability",
    "rapid TBUT", "reduced TBUT", "low TBUT", "decreased TBUT", "SPK", "superficial punctate keratitis",
    "punctate keratopathy", "punctate staining", "punctate epithelial erosions", "PEE", "corneal staining",
    "low Schirmer", "reduced Schirmer", "low tear meniscus", "reduced tear meniscus", "aqueous deficiency",
    "aqueous deficient"]},
  {"mode": "phrase", "typoTolerance": true, "variants": ["gritty eyes", "scratchy eyes", "foreign body sensation", "FBS", "ocular dryness",
    "ocular surface disease", "OSD", "xerophthalmia", "Sjogren", "Sjogren's syndrome", "fast TBUT", "quick TBUT",
    "TBUT reduced", "inferior SPK", "PEK", "punctate epithelial keratopathy", "lissamine staining",
    "rose bengal staining", "fluorescein staining", "aqueous tear deficiency", "ATD", "dryness", "eyes feel dry", "eyes dry", "eyes are dry",
    "eyes get dry", "eyes feeling dry", "dry and gritty", "dry and scratchy", "dry scratchy eyes", "dry itchy eyes",
    "dry red eyes"]},
  {"mode": "all_terms", "terms": ["dry", "gritty"], "withinTokens": 3}]},
{"id": "mgd-evaporative-dry-eye", "priority": 1, "clauses": [
  {"mode": "icd_prefix", "code": "H02.88"},
  {"mode": "phrase", "typoTolerance": true, "variants": ["MGD", "meibomian gland dysfunction",
    "meibomianitis", "inspissated glands", "inspissated meibomian glands", "capped glands",
    "capped meibomian glands", "gland dropout", "meibomian gland dropout", "gland atrophy",
    "evaporative dry eye", "poor meibum expression", "toothpaste meibum", "turbid meibum",
    "meibomian gland disease", "MG dysfunction", "MG dropout", "MG atrophy", "meibomian gland atrophy",
    "meibomian gland plugging", "plugged glands", "gland plugging", "thickened meibum", "cloudy meibum",
    "inspissated meibum", "capped MG", "inspissated MG", "glands inspissated", "meibomian glands inspissated",
    "MG inspissated", "glands capped", "meibomian glands capped"]}]},
{"id": "reflex-tearing", "priority": 2, "clauses": [
  {"mode": "icd_prefix", "code": "H04.2"},
  {"mode": "phrase", "typoTolerance": true, "variants": ["epiphora", "watery eyes", "watering eyes",
    "eyes water", "excessive tearing", "reflex tearing", "tearing", "watery eye", "eyes watering",
    "excess tearing", "eyes tear", "tears up", "eyes are watery", "watery itchy eyes",
    "eyes watery", "eyes get watery"]}]},
{"id": "contact-lens-dryness", "priority": 2, "clauses": [
  {"mode": "phrase", "typoTolerance": true, "variants": ["CL intolerance", "contact lens intolerance",
    "contact lens dryness", "CL-related dryness", "CL dryness", "reduced wear time", "decreased wear time",
    "lens awareness", "end of day dryness",
    "CL discomfort", "contact lens discomfort", "lenses feel dry", "end-of-day dryness", "EOD dryness"]},
  {"mode": "all_terms", "terms": ["contact lens", "dryness"], "withinTokens": 12},
  {"mode": "all_terms", "terms": ["contact lenses", "dryness"], "withinTokens": 12},
  {"mode": "all_terms", "terms": ["contact lenses", "dry"], "withinTokens": 8},
  {"mode": "all_terms", "terms": ["CL", "dryness"], "withinTokens": 8},
  {"mode": "all_terms", "terms": ["CL", "dry"], "withinTokens": 6},
  {"mode": "all_terms", "terms": ["SCL", "dry"], "withinTokens": 6},
  {"mode": "all_terms", "terms": ["SCL", "dryness"], "withinTokens": 8}]},
{"id": "post-surgical-dryness", "priority": 2, "clauses": [
  {"mode": "icd_prefix", "code": "H59.09"},
  {"mode": "phrase", "variants": ["s/p LASIK", "s/p PRK", "s/p SMILE", "s/p phaco", "status post LASIK",
    "status post PRK", "post-op dry", "post-op dry eye", "post-operative dry eye", "postoperative dry eye",
    "post-LASIK dry eye", "post-LASIK dryness", "neurotrophic dryness"]},
  {"mode": "all_terms", "terms": ["LASIK", "dry"], "withinTokens": 10},
  {"mode": "all_terms", "terms": ["PRK", "dry"], "withinTokens": 10},
  {"mode": "all_terms", "terms": ["cataract surgery", "dry"], "withinTokens": 10},
  {"mode": "all_terms", "terms": ["LASIK", "dryness"], "withinTokens": 10},
  {"mode": "all_terms", "terms": ["PRK", "dryness"], "withinTokens": 10},
  {"mode": "all_terms", "terms": ["refractive surgery", "dry"], "withinTokens": 10}]},
{"id": "blepharitis", "priority": 1, "clauses": [
  {"mode": "icd_prefix", "code": "H01.0"},
  {"mode": "phrase", "typoTolerance": true, "variants": ["blepharitis", "anterior blepharitis",
    "posterior blepharitis", "scurf", "lid debris", "lash debris", "lash crusting", "lid margin erythema",
    "crusting of lashes", "crusty lashes", "lid margin inflammation",
    "bleph", "anterior bleph", "posterior bleph", "blepharoconjunctivitis", "seborrheic blepharitis",
    "staphylococcal blepharitis", "staph blepharitis", "lid margin disease", "lid hyperemia", "lash scurf",
    "lid scurf"]}]},
{"id": "demodex-blepharitis", "priority": 1, "clauses": [
  {"mode": "icd_exact", "code": "B88.0"},
  {"mode": "phrase", "typoTolerance": true, "variants": ["Demodex", "D. folliculorum", "collarettes",
    "cylindrical dandruff", "lash mites", "eyelash mites",
    "collarette", "demodicosis", "Demodex folliculorum", "D. brevis", "cylindrical sleeves"]}]},
{"id": "morning-crusting", "priority": 1, "clauses": [
  {"mode": "phrase", "typoTolerance": true, "variants": ["mattering", "crusting on waking", "crusting upon waking",
    "lids stuck together", "lids stuck shut", "stuck shut", "morning crust", "morning crusting", "matted lids",
    "matted lashes", "granulated eyelids", "mucous discharge AM",
    "crusted shut", "eyes crusted shut", "AM crusting", "morning mattering"]},
  {"mode": "all_terms", "terms": ["crusting", "morning"], "withinTokens": 10},
  {"mode": "all_terms", "terms": ["crusty", "morning"], "withinTokens": 8},
  {"mode": "all_terms", "terms": ["crusting", "AM"], "withinTokens": 4}]},
{"id": "ocular-rosacea", "priority": 1, "clauses": [
  {"mode": "icd_prefix", "code": "L71.1"},
  {"mode": "icd_exact", "code": "L71.8"},
  {"mode": "icd_exact", "code": "L71.9"},
  {"mode": "phrase", "typoTolerance": true, "variants": ["ocular rosacea", "rosacea", "lid telangiectasia",
    "lid margin telangiectasia", "telangiectatic lid margins", "facial flushing", "rhinophyma", "acne rosacea",
    "lid margin telangiectasias", "lid telangiectasias"]},
  {"mode": "all_terms", "terms": ["rosacea", "ocular"], "withinTokens": 10}]},
{"id": "chalazion-stye", "priority": 1, "clauses": [
  {"mode": "icd_prefix", "code": "H00.1"},
  {"mode": "icd_prefix", "code": "H00.0"},
  {"mode": "phrase", "typoTolerance": true, "variants": ["chalazion", "chalazia", "hordeolum", "hordeola", "stye",
    "styes", "recurrent styes",
    "sty", "internal hordeolum", "external hordeolum", "meibomian cyst"]}]},
{"id": "cosmetic-lid-irritation", "priority": 2, "clauses": [
  {"mode": "phrase", "variants": ["lash extensions", "eyelash extensions", "makeup debris", "mascara debris",
    "eyeliner migration", "cosmetic-related lid irritation", "lash glue",
    "lash lift", "lash tint", "lash serum", "eyelash serum", "lash growth serum", "tightlining"]},
  {"mode": "all_terms", "terms": ["makeup", "irritation"], "withinTokens": 12},
  {"mode": "all_terms", "terms": ["eyeliner", "irritation"], "withinTokens": 12},
  {"mode": "all_terms", "terms": ["mascara", "irritation"], "withinTokens": 12}]},
{"id": "allergy-itchy-lids", "priority": 2, "clauses": [
  {"mode": "icd_prefix", "code": "H10.1"},
  {"mode": "icd_prefix", "code": "H10.45"},
  {"mode": "icd_prefix", "code": "H01.11"},
  {"mode": "phrase", "typoTolerance": true, "variants": ["allergic conjunctivitis", "allergic dermatitis of lid",
    "allergic eyelid dermatitis", "contact dermatitis of eyelid", "itchy lids", "itchy eyelids", "itchy eyes",
    "itching of eyes", "ocular allergy", "ocular allergies", "papillae", "papillary reaction",
    "seasonal allergies", "ocular itching", "itchy eye", "eye itching", "giant papillary conjunctivitis", "GPC",
    "vernal keratoconjunctivitis", "VKC", "atopic keratoconjunctivitis", "AKC", "allergic rhinoconjunctivitis",
    "hay fever"]},
  {"mode": "phrase", "typoTolerance": true, "variants": ["eyes itchy", "eyes are itchy", "eyes itch",
    "itching eyes", "eyes itching", "itchy watery eyes", "itchy red eyes"]}]},
{"id": "diabetic-retinopathy", "priority": 1, "clauses": [
  {"mode": "icd_prefix", "code": "E11.31"}, {"mode": "icd_prefix", "code": "E11.32"},
  {"mode": "icd_prefix", "code": "E11.33"}, {"mode": "icd_prefix", "code": "E11.34"},
  {"mode": "icd_prefix", "code": "E11.35"}, {"mode": "icd_prefix", "code": "E11.37"},
  {"mode": "icd_prefix", "code": "E10.31"}, {"mode": "icd_prefix", "code": "E10.32"},
  {"mode": "icd_prefix", "code": "E10.33"}, {"mode": "icd_prefix", "code": "E10.34"},
  {"mode": "icd_prefix", "code": "E10.35"}, {"mode": "icd_prefix", "code": "E10.37"},
  {"mode": "phrase", "typoTolerance": true, "variants": ["NPDR", "PDR", "BDR", "diabetic retinopathy",
    "background diabetic retinopathy", "proliferative diabetic retinopathy", "microaneurysms",
    "dot-blot hemorrhages", "dot blot hemorrhages", "DME", "CSME", "diabetic macular edema",
    "microaneurysm", "dot-and-blot hemorrhages", "NVD", "NVE", "neovascularization of the disc", "IRMA",
    "venous beading", "diabetic maculopathy", "CI-DME"]}]},
{"id": "diabetes-no-retinopathy", "priority": 1, "clauses": [
  {"mode": "icd_exact", "code": "E11.9"},
  {"mode": "icd_exact", "code": "E10.9"},
  {"mode": "icd_exact", "code": "Z79.84"},
  {"mode": "icd_exact", "code": "Z79.4"},
  {"mode": "phrase", "typoTolerance": true, "variants": ["diabetes", "diabetic", "diabetes mellitus", "DM type 2",
    "DM type 1", "type 2 DM", "type 1 DM", "DM2", "T2DM", "T1DM", "IDDM", "NIDDM", "A1c", "HbA1c",
    "DMII", "DM II", "DM 2", "DM 1", "type II diabetes", "type 2 diabetes", "type 1 diabetes", "type II DM",
    "hemoglobin A1c", "metformin"]}]},
{"id": "cataract-lens-changes", "priority": 2, "clauses": [
  {"mode": "icd_prefix", "code": "H25"},
  {"mode": "icd_prefix", "code": "H26"},
  {"mode": "icd_prefix", "code": "E11.36"},
  {"mode": "phrase", "typoTolerance": true, "variants": ["cataract", "cataracts", "nuclear sclerosis",
    "nuclear sclerotic", "NSC", "cortical cataract", "cortical spoking", "cortical changes", "PSC",
    "posterior subcapsular", "early cataract", "lens changes", "lens opacity", "lens opacities",
    "cortical spokes", "cortical spoke", "nuclear cataract", "NS cataract", "PSC cataract",
    "posterior subcapsular cataract", "cortical opacities", "brunescent", "brunescent lens", "senile cataract",
    "age-related cataract", "visually significant cataract", "combined cataract"]},
  {"mode": "phrase", "variants": ["trace NS", "1+ NS", "2+ NS", "3+ NS", "4+ NS", "NS 1+", "NS 2+", "NS 3+", "NS 4+",
    "trace cortical", "1+ cortical", "2+ cortical", "3+ cortical", "trace PSC", "early NS", "mild NS",
    "moderate NS", "dense NS"]},
  {"mode": "all_terms", "terms": ["lens", "NS"], "withinTokens": 4}]},
{"id": "general-eye-wellness", "priority": 3, "clauses": [
  {"mode": "icd_exact", "code": "Z01.00"},
  {"mode": "icd_exact", "code": "Z13.5"},
  {"mode": "phrase", "variants": ["routine annual", "routine annual exam", "annual eye exam", "healthy exam",
    "routine eye exam", "no ocular disease", "healthy eyes",
    "comprehensive eye exam", "yearly eye exam", "well eye exam", "annual exam"]}]},
{"id": "poor-diet", "priority": 3, "clauses": [
  {"mode": "icd_exact", "code": "Z71.3"},
  {"mode": "icd_exact", "code": "Z72.4"},
  {"mode": "phrase", "variants": ["poor nutrition", "poor diet", "does not take vitamins",
    "does not take a multivitamin", "no multivitamin", "limited diet", "low fish intake",
    "rarely eats vegetables", "few vegetables",
    "no leafy greens", "rarely eats fish", "low vegetable intake", "no green leafy vegetables"]},
  {"mode": "any_terms", "terms": ["poor diet", "low fish", "no multivitamin", "limited nutrition", "fast food"],
    "withinTokens": 20, "minimum": 2}]},
{"id": "drop-instillation-trouble", "priority": 2, "clauses": [
  {"mode": "phrase", "variants": ["difficulty instilling", "difficulty instilling drops", "trouble instilling drops",
    "trouble getting drops in", "poor aim with drops", "caregiver assists with drops", "cannot get the drop in",
    "can't get drops in", "misses the eye", "hand tremor", "tremor", "essential tremor",
    "difficulty with drops", "trouble with drops", "difficulty putting in drops", "trouble putting in drops",
    "poor dexterity", "limited dexterity"]},
  {"mode": "all_terms", "terms": ["arthritis", "drops"], "withinTokens": 12},
  {"mode": "all_terms", "terms": ["tremor", "drops"], "withinTokens": 12},
  {"mode": "all_terms", "terms": ["Parkinson", "drops"], "withinTokens": 12},
  {"mode": "all_terms", "terms": ["instillation", "difficulty"], "withinTokens": 8}]},
{"id": "zinc-deficiency", "priority": 2, "clauses": [
  {"mode": "icd_exact", "code": "E60"},
  {"mode": "phrase", "variants": ["zinc deficiency", "zinc deficient", "low zinc", "low serum zinc",
    "zinc supplementation recommended", "recommend zinc supplement"]}]}
])json";

}  // namespace

std::string_view builtinRulesJSON() { return table; }

const std::vector<definition>& builtinDefinitions() {
    static const std::vector<definition> definitions = [] {
        auto parsed = parseDefinitions(nlohmann::json::parse(table, nullptr, false));
        return parsed ? std::move(*parsed) : std::vector<definition>{};
    }();
    return definitions;
}
