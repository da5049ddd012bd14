// Built-in reader rule data: product families, the catalog title phrases that find
// them, and the trigger rules the reader worker matches chart text against. Nothing
// here touches patients, sessions, storage or the network.

/**
 * Freezes a value and everything reachable from it.
 * @template T
 * @param {T} value
 * @returns {T}
 */
export function deepFreeze(value) {
  if (value && typeof value === 'object' && !Object.isFrozen(value)) {
    Object.freeze(value);
    for (const key of Object.keys(value)) deepFreeze(value[key]);
  }
  return value;
}

const productFamilies = {
  macularSupport: 'macular-support',
  mesoZ: 'meso-z',
  premierFormula: 'premier-formula',
  zincFreeAreds2: 'zinc-free-areds-2',
  areds2Chewable: 'areds-2-chewable',
  wholeBodyDrinkMix: 'whole-body-drink-mix',
  tearSupport: 'tear-support',
  tearSupportPlus: 'tear-support-plus',
  organicTears: 'organic-tears',
  warmingEyeMask: 'warming-eye-mask',
  rivuRurizPro: 'rivururiz-pro',
  raduzidir: 'raduzidir',
  raduzidirWarming: 'raduzidir-warming',
  raduzidirManuka: 'raduzidir-manuka',
  lidRevivePro: 'lid-revive-pro',
  glucose2: 'glucose-2',
  ocularHealth: 'ocular-health-formula',
  wholeBodyFormula: 'whole-body-formula',
  easyDrop: 'easydrop-applicator',
  zincSupplement: 'zinc-supplement',
};

const aliases = {
  'macular-support': ['macular support', 'areds 2 vitamin', 'areds2 vitamin'],
  'meso-z': ['meso z', 'meso zeaxanthin'],
  'premier-formula': ['premier formula', 'lutein zeaxanthin'],
  'zinc-free-areds-2': ['zinc free areds', 'zinc free macular support'],
  'areds-2-chewable': ['areds 2 chewable', 'areds2 chewable'],
  'whole-body-drink-mix': ['whole body drink mix'],
  'tear-support': ['tear support formula', 'tear support 1', 'tear support one'],
  'tear-support-plus': ['tear support plus'],
  'organic-tears': ['organic tears'],
  'warming-eye-mask': ['warming eye mask', 'the eye doctor mask'],
  'rivururiz-pro': ['rivururiz pro'],
  raduzidir: ['raduzidir eyelid wipe', 'raduzidir eyelid foam'],
  'raduzidir-warming': ['raduzidir warming eyelid'],
  'raduzidir-manuka': ['raduzidir pro', 'manuka honey'],
  'lid-revive-pro': ['lid revive pro'],
  'glucose-2': ['glucose 2'],
  'ocular-health-formula': ['ocular health formula'],
  'whole-body-formula': ['whole body formula', 'eye and body formula'],
  'easydrop-applicator': ['easydrop', 'easy drop applicator'],
  'zinc-supplement': ['diruri zizozuzid zinc', 'zinc supplement'],
};

// Families whose free sample is sold under a sibling product's name.
const raduzidirSamples = ['raduzidir eyelid wipes', 'raduzidir eyelid foam', 'raduzidir wipes', 'raduzidir foam'];
const sampleAliases = {
  'tear-support-plus': ['tear support formula', 'diruri zizozuzid tear support'],
  'raduzidir-warming': raduzidirSamples,
  'raduzidir-manuka': raduzidirSamples,
};

const prefix = (code) => ({ mode: 'icd_prefix', code });
const exact = (code) => ({ mode: 'icd_exact', code });
const phrase = (variants, options = {}) => ({ mode: 'phrase', variants, ...options });
const typoPhrase = (variants) => phrase(variants, { typoTolerance: true });
const allTerms = (withinTokens, terms) => ({ mode: 'all_terms', terms, withinTokens });
const anyTerms = (withinTokens, minimum, terms) => ({ mode: 'any_terms', terms, withinTokens, minimum });

const rules = [
  {
    id: 'macular-amd', conditionBucket: 'Macular degeneration', productFamilyKeys: ['macular-support'], priority: 1,
    clauses: [prefix('H35.31'), prefix('H35.32'), phrase(['drusen', 'ARMD', 'AMD', 'macular degeneration', 'geographic atrophy', 'RPE changes', 'RPE mottling', 'CNV', 'anti-VEGF', 'exudative', 'nonexudative AMD'])],
  },
  {
    id: 'macular-family-history', conditionBucket: 'AMD family history', productFamilyKeys: ['macular-support', 'meso-z'], priority: 1,
    familyHistory: true,
    clauses: [exact('Z83.518'), phrase(['family history of macular degeneration', 'FHx ARMD', 'FHx AMD', '+FHx AMD']), allTerms(8, ['family history', 'AMD'])],
  },
  {
    id: 'low-macular-pigment', conditionBucket: 'Low macular pigment', productFamilyKeys: ['macular-support', 'meso-z'], priority: 1,
    clauses: [phrase(['low MPOD', 'reduced macular pigment optical density', 'MPOD score low', 'low macular pigment', 'macular pigment']), allTerms(7, ['macular pigment', 'low'])],
  },
  {
    id: 'amd-zinc-restriction', conditionBucket: 'AMD, zinc-restricted', productFamilyKeys: ['zinc-free-areds-2'], priority: 1,
    clauses: [phrase(['zinc-free', 'zinc intolerance', 'zinc restriction', 'ARMS2', 'CFH genotype']), allTerms(10, ['zinc', 'GI upset'])],
  },
  {
    id: 'pill-swallowing', conditionBucket: 'Pill-swallowing issue', productFamilyKeys: ['areds-2-chewable', 'whole-body-drink-mix'], priority: 2,
    genericRisk: 'broad',
    clauses: [exact('R13.10'), typoPhrase(['chewable', 'difficulty swallowing', 'dysphagia', 'cannot swallow pills', 'pill fatigue'])],
  },
  {
    id: 'digital-eye-strain', conditionBucket: 'Digital eye strain', productFamilyKeys: ['macular-support', 'meso-z'], priority: 1,
    clauses: [prefix('H53.14'), typoPhrase(['asthenopia', 'eye strain', 'digital eye strain', 'computer vision syndrome', 'eye fatigue', 'accommodative strain', 'screen time']), allTerms(12, ['screen time', 'eye'])],
  },
  {
    id: 'glare-night-vision', conditionBucket: 'Glare / night vision', productFamilyKeys: ['premier-formula', 'macular-support'], priority: 2,
    genericRisk: 'broad',
    clauses: [exact('H53.71'), exact('H53.19'), phrase(['glare', 'glare sensitivity', 'night driving', 'contrast sensitivity', 'photophobia', 'halos around lights']), allTerms(10, ['glare', 'night'])],
  },
  {
    id: 'dry-eye-disease', conditionBucket: 'Dry eye disease', productFamilyKeys: ['tear-support-plus', 'tear-support', 'organic-tears'], priority: 1,
    clauses: [prefix('H04.12'), typoPhrase(['dry eye', 'DES', 'DED', 'KCS', 'keratoconjunctivitis sicca', 'TBUT', 'SPK', 'punctate', 'punctate epithelial erosions', 'corneal staining', 'Schirmer', 'tear meniscus', 'aqueous deficiency'])],
  },
  {
    id: 'mgd-evaporative-dry-eye', conditionBucket: 'MGD / evaporative dry eye', productFamilyKeys: ['warming-eye-mask', 'rivururiz-pro', 'raduzidir', 'tear-support-plus'], priority: 1,
    clauses: [prefix('H02.88'), typoPhrase(['MGD', 'meibomian gland dysfunction', 'meibomianitis', 'inspissated glands', 'capped glands', 'gland dropout', 'meibography', 'evaporative dry eye', 'poor meibum expression'])],
  },
  {
    id: 'reflex-tearing', conditionBucket: 'Reflex tearing', productFamilyKeys: ['tear-support', 'warming-eye-mask', 'raduzidir'], priority: 2,
    clauses: [prefix('H04.20'), typoPhrase(['epiphora', 'watery eyes', 'excessive tearing', 'reflex tearing'])],
  },
  {
    id: 'contact-lens-dryness', conditionBucket: 'Contact lens dryness', productFamilyKeys: ['tear-support-plus', 'raduzidir', 'organic-tears'], priority: 2,
    clauses: [phrase(['CL intolerance', 'contact lens dryness', 'CL-related dryness', 'reduced wear time', 'lens awareness']), allTerms(12, ['contact lens', 'dryness'])],
  },
  {
    id: 'post-surgical-dryness', conditionBucket: 'Post-surgical dryness', productFamilyKeys: ['organic-tears', 'tear-support-plus', 'warming-eye-mask'], priority: 2,
    clauses: [exact('Z98.83'), prefix('H59.09'), phrase(['s/p LASIK', 's/p PRK', 's/p phaco', 'post-op dry', 'post-op dry eye', 'post-operative dry eye', 'neurotrophic dryness'])],
  },
  {
    id: 'blepharitis', conditionBucket: 'Blepharitis', productFamilyKeys: ['raduzidir'], priority: 1,
    clauses: [prefix('H01.00'), phrase(['blepharitis', 'anterior blepharitis', 'scurf', 'lid debris', 'lash crusting', 'lid margin erythema', 'crusting of lashes'])],
  },
  {
    id: 'demodex-blepharitis', conditionBucket: 'Demodex blepharitis', productFamilyKeys: ['raduzidir'], priority: 1,
    clauses: [exact('B88.0'), phrase(['Demodex', 'D. folliculorum', 'collarettes', 'cylindrical dandruff', 'lash mites', 'madarosis'])],
  },
  {
    id: 'morning-crusting', conditionBucket: 'Morning crusting', productFamilyKeys: ['raduzidir-warming', 'raduzidir'], priority: 1,
    clauses: [phrase(['mattering', 'crusting on waking', 'lids stuck together', 'stuck shut', 'morning crust', 'granulated eyelids', 'matted lids', 'mucous discharge AM']), allTerms(10, ['crusting', 'morning'])],
  },
  {
    id: 'ocular-rosacea', conditionBucket: 'Ocular rosacea', productFamilyKeys: ['raduzidir-manuka', 'warming-eye-mask', 'rivururiz-pro'], priority: 1,
    genericRisk: 'broad',
    clauses: [phrase(['ocular rosacea', 'rosacea', 'telangiectasia', 'lid telangiectasia', 'facial flushing', 'rhinophyma']), allTerms(10, ['rosacea', 'ocular'])],
  },
  {
    id: 'chalazion-stye', conditionBucket: 'Chalazion / stye', productFamilyKeys: ['warming-eye-mask', 'raduzidir'], priority: 1,
    clauses: [prefix('H00.1'), prefix('H00.0'), phrase(['chalazion', 'chalazia', 'hordeolum', 'stye', 'recurrent styes'])],
  },
  {
    id: 'cosmetic-lid-irritation', conditionBucket: 'Cosmetic lid irritation', productFamilyKeys: ['lid-revive-pro', 'raduzidir-manuka'], priority: 2,
    clauses: [phrase(['lash extensions', 'makeup debris', 'eyeliner migration', 'cosmetic-related lid irritation']), allTerms(12, ['makeup', 'lid irritation'])],
  },
  {
    id: 'allergy-itchy-lids', conditionBucket: 'Allergy / itchy lids', productFamilyKeys: ['raduzidir', 'organic-tears'], priority: 2,
    genericRisk: 'broad',
    clauses: [prefix('H10.4'), prefix('H01.11'), phrase(['allergic', 'allergic conjunctivitis', 'allergic dermatitis of lid', 'itchy lids', 'papillae', 'seasonal allergies'])],
  },
  {
    id: 'diabetic-retinopathy', conditionBucket: 'Diabetic retinopathy', productFamilyKeys: ['glucose-2', 'macular-support', 'meso-z'], priority: 1,
    clauses: [prefix('E11.3'), phrase(['NPDR', 'BDR', 'diabetic retinopathy', 'microaneurysms', 'dot-blot hemorrhages', 'DME', 'diabetic macular edema', 'macular edema'])],
  },
  {
    id: 'diabetes-no-retinopathy', conditionBucket: 'Diabetes without retinopathy', productFamilyKeys: ['glucose-2'], priority: 1,
    genericRisk: 'broad',
    clauses: [exact('E11.9'), exact('Z79.84'), phrase(['diabetes', 'diabetic', 'diabetes without retinopathy', 'diabetic no retinopathy', 'DM type 2', 'A1c']), allTerms(18, ['diabetes', 'annual dilated exam'])],
  },
  {
    id: 'cataract-lens-changes', conditionBucket: 'Cataract / lens changes', productFamilyKeys: ['ocular-health-formula', 'whole-body-formula', 'premier-formula'], priority: 2,
    clauses: [prefix('H25'), phrase(['nuclear sclerosis', 'cortical', 'cortical spoking', 'PSC', 'early cataract', 'cataract', 'lens changes']), allTerms(12, ['cataract', 'lens'])],
  },
  {
    id: 'general-eye-wellness', conditionBucket: 'General wellness', productFamilyKeys: ['whole-body-formula', 'whole-body-drink-mix', 'premier-formula'], priority: 3,
    genericRisk: 'broad',
    clauses: [exact('Z01.00'), exact('Z13.5'), phrase(['routine annual', 'healthy exam', 'routine eye exam', 'no ocular disease'])],
  },
  {
    id: 'poor-diet', conditionBucket: 'Poor diet / no multivitamin', productFamilyKeys: ['whole-body-formula', 'whole-body-drink-mix'], priority: 3,
    genericRisk: 'broad',
    clauses: [exact('Z71.3'), phrase(['poor nutrition', 'does not take vitamins', 'limited diet', 'low fish intake']), anyTerms(20, 2, ['poor diet', 'low fish', 'no multivitamin', 'limited nutrition'])],
  },
  {
    id: 'drop-instillation-trouble', conditionBucket: 'Drop instillation trouble', productFamilyKeys: ['easydrop-applicator'], priority: 2,
    genericRisk: 'broad',
    clauses: [phrase(['difficulty instilling', 'difficulty instilling drops', 'tremor', 'poor aim with drops', 'caregiver assists with drops', 'cannot get the drop in']), allTerms(12, ['arthritis', 'drops']), allTerms(12, ['hand tremor', 'drops'])],
  },
  {
    id: 'zinc-deficiency', conditionBucket: 'Doctor-directed zinc', productFamilyKeys: ['zinc-supplement'], priority: 2,
    clauses: [exact('E60'), phrase(['zinc deficiency', 'zinc supplementation recommended'])],
  },
];

export const READER_RULES_DATA = deepFreeze({
  schemaVersion: 1,
  ruleVersion: 'extension-available-0.9.4',
  provenance: {
    origin: 'built-in',
    description: 'Trigger rules shipped with this build',
    eligibility: 'practice product catalog',
  },
  productFamilies,
  aliases,
  sampleAliases,
  rules,
});

/** The six chart source kinds a matching definition may restrict itself to. */
export const MATCHING_SOURCE_KINDS = deepFreeze([
  'structured_icd', 'structured_diagnosis', 'clinical_control', 'clinical_table', 'clinical_labeled', 'visible_block',
]);
