// Eye-exam lines as clinicians type them, drawn at random for the recognition benchmark:
// findings with their eye (OD, OS, OU), grades, acuities and pressures, and ICD-10 codes
// in brackets, after punctuation and in a problem list. A seed gives the same lines again,
// so that rules can be worked out on one draw and measured on another.
//   node bench/ocr-lines.js <count> <seed>
const [count = '40', seed = '1'] = process.argv.slice(2);

let state = Number(seed) >>> 0 || 1;
function random() {
  // xorshift32: small, and the same on every machine
  state ^= state << 13; state >>>= 0;
  state ^= state >>> 17;
  state ^= state << 5; state >>>= 0;
  return state / 0x100000000;
}
const pick = (list) => list[Math.floor(random() * list.length)];

const eyes = ['OD', 'OS', 'OU'];
const structures = ['Lids', 'Lashes', 'Conj', 'Cornea', 'AC', 'Iris', 'Lens', 'Vitreous', 'Disc', 'Macula', 'Vessels', 'Periphery'];
const findings = [
  'trace NS', '1+ NS', '2+ NS', '3+ cortical', 'PSC', 'clear', 'deep and quiet', 'flat', 'inferior SPK',
  'scattered drusen', 'soft drusen', 'RPE mottling', 'mild MGD', 'collarettes', 'pinguecula', 'PVD',
  'cup 0.4', 'C/D 0.6', 'no heme', 'attached', 'quiet', 'punctate staining', 'scurf', 'papillae',
];
const codes = ['H04.123', 'H25.13', 'H35.31', 'H35.3131', 'H40.1131', 'H52.4', 'H52.13', 'E11.9', 'E11.3293',
  'I10', 'Z01.00', 'Z83.518', 'H10.13', 'H01.003', 'H16.223', 'H43.813', 'H26.9', 'Z96.1', 'E78.5', 'H52.223'];
const diagnoses = ['Dry eye syndrome', 'Nuclear cataract', 'Dry AMD', 'Glaucoma suspect', 'Presbyopia', 'Myopia',
  'Type 2 diabetes', 'Hypertension', 'Blepharitis', 'Allergic conjunctivitis', 'PVD', 'Pseudophakia'];

const lines = [
  () => `${pick(structures)}: ${pick(findings)} ${pick(eyes)}`,
  () => `${pick(structures)}: ${pick(findings)} ${pick(eyes)}, ${pick(findings)} ${pick(eyes)}`,
  () => `VA sc: ${pick(eyes.slice(0, 2))} 20/${pick(['20', '25', '30', '40', '50', '70'])}, ${pick(['OD', 'OS'])} 20/${pick(['20', '25', '30', '40'])}`,
  () => `IOP: ${10 + Math.floor(random() * 14)} mmHg ${pick(eyes)} at ${8 + Math.floor(random() * 4)}:${pick(['05', '20', '40'])} am`,
  () => `TBUT: ${2 + Math.floor(random() * 8)} sec OD, ${2 + Math.floor(random() * 8)} sec OS`,
  () => `${pick(diagnoses)} ${pick(eyes)} (${pick(codes)})`,
  () => `${1 + Math.floor(random() * 4)}) ${pick(diagnoses)} ${pick(eyes)} - ${pick(codes)}`,
  () => `${pick(codes)}   ${pick(diagnoses)}, ${pick(eyes)}`,
  () => `Dx: ${pick(codes)}, ${pick(codes)}; follow-up ${pick(['3', '6', '12'])} months`,
  () => `Plan: ${pick(['artificial tears QID', 'warm compresses BID', 'AREDS2 BID', 'Rx given', 'monitor'])} ${pick(eyes)}`,
  () => `Dilated: ${pick(['yes', 'no'])}   Dry eye: ${pick(['yes', 'no'])}   Eye: ${pick(eyes)}`,
];

for (let i = 0; i < Number(count); ++i) console.log(pick(lines)());
