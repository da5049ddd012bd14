// The README and docs/ name make targets, files, settings and the program's own texts; these
// checks fail when one of them is not in the tree, so the documents cannot drift from it.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, readFileSync, readdirSync, statSync } from 'node:fs';
import { dirname, join, relative, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

const ROOT = resolve(dirname(fileURLToPath(import.meta.url)), '../..');

// What the builds, tests and scripts write under build/: the documents may name these.
const BUILD_OUTPUTS = [
  'build',
  'build/win*',
  'build/win*/Pellora.exe',
  'build/win*/Pellora-Setup-*.exe',
  'build/win*/Pellora.map',
  'build/win*/wineprefix',
  'build/win*/wineprefix.lock',
  'build/win*/wineprefix/**',
  'build/win*/reader',
  'build/win-staging-test/reader-live/Pellora.exe',
  'build/native',
  'build/native/core_tests',
  'build/native/reader_why',
  'build/native-tsan',
  'build/native-bench',
  'build/fuzz/crashes',
  'build/fuzz/corpus/*',
  'build/fuzz/seeds/*',
  'build/screenshots',
  'build/screenshots/*.png',
];

// Files that a branch on its way brings in, named ahead of it. Each entry fails the check
// once it exists, so that it is taken off this list.
const AWAITED = [];

// Where names and texts are looked up.
const SOURCE_FOLDERS = ['app', 'base', 'ui/js', 'cmake', 'tools', 'tests', 'bench', 'installer', 'worker', 'res'];
const SOURCE_FILES = ['Makefile', 'CMakeLists.txt', 'package.json', '.ci/run'];
const PROGRAM_TEXT_FOLDERS = ['app', 'ui/js', 'tools', 'cmake', 'installer'];
const REPO_PATH = /^(?:app|ui|tests|tools|bench|cmake|installer|res|worker|docs|build|\.ci)(?:\/|$)/;
const ROOT_FILES = new Set(['Makefile', 'CMakeLists.txt', 'package.json', 'package-lock.json', 'README.md']);
const COMMAND_WORDS = new Set(['make', 'bash', 'node', 'python3', 'cmake', 'ctest', 'rm', 'git', 'npm', 'apt-get', 'sudo', 'cd', 'wine', 'wineserver']);
const IMAGE_LIMIT = 150 * 1024;

const read = (path) => readFileSync(join(ROOT, path), 'utf8');

/** Every file under a folder of the tree, as paths from the root. */
function filesUnder(folder) {
  const out = [];
  const walk = (dir) => {
    for (const entry of readdirSync(join(ROOT, dir), { withFileTypes: true })) {
      const path = `${dir}/${entry.name}`;
      if (entry.isDirectory()) {
        if (entry.name !== 'node_modules' && entry.name !== 'vendor') walk(path);
      } else {
        out.push(path);
      }
    }
  };
  if (existsSync(join(ROOT, folder))) walk(folder);
  return out;
}

const DOCUMENTS = ['README.md', ...filesUnder('docs').filter((p) => p.endsWith('.md'))].map((path) => ({ path, text: read(path) }));

// ---- reading the documents ----

/** The code of a document: inline spans and fenced or indented block lines, each with its block's language. */
function codeOf(markdown) {
  const spans = [];
  const lines = [];
  const prose = [];
  let fence = null;
  let previousBlank = true;
  let inIndented = false;
  for (const line of markdown.split('\n')) {
    const opening = line.match(/^\s*```(\w*)/);
    if (opening) {
      fence = fence === null ? opening[1] || 'plain' : null;
      continue;
    }
    if (fence !== null) {
      lines.push({ language: fence, text: line });
      continue;
    }
    inIndented = /^ {4,}\S/.test(line) && (previousBlank || inIndented);
    if (inIndented) lines.push({ language: 'indented', text: line.trim() });
    else prose.push(line);
    previousBlank = line.trim() === '';
  }
  for (const m of prose.join('\n').matchAll(/`([^`]+)`/g)) spans.push(m[1].replace(/\s+/g, ' '));
  return { spans, lines, prose: prose.join('\n') };
}

/** The words of a piece of code that name a file or folder of the tree. */
function pathsIn(code) {
  return code
    .split(/[\s,;()|]+/)
    .map((word) => word.replace(/^["'`]+|["'`.:]+$/g, ''))
    .filter((word) => !word.includes('://') && (REPO_PATH.test(word) || ROOT_FILES.has(word)));
}

/** `make` invocations in a piece of code: the targets and the variables set on the line. */
function makeCallsIn(code) {
  const calls = [];
  const withoutComment = code.replace(/\s#.*$/, '');
  for (const m of withoutComment.matchAll(/(?:^|[\s;&])make((?:\s+\S+)*)/g)) {
    const call = { targets: [], variables: [] };
    for (const word of m[1].trim().split(/\s+/).filter(Boolean)) {
      if (word === '...') continue;
      const variable = word.match(/^([A-Z_][A-Z0-9_]*)=/);
      if (variable) call.variables.push(variable[1]);
      else if (/^[a-z][\w-]*$/.test(word)) call.targets.push(word);
      else break;
    }
    calls.push(call);
  }
  return calls;
}

/** Links and images of a document: [text](target) and ![alt](target), without web addresses. */
function linksIn(prose) {
  return [...prose.matchAll(/(!?)\[[^\]]*\]\(([^)\s]+)\)/g)]
    .map((m) => ({ image: m[1] === '!', target: m[2] }))
    .filter((l) => !/^[a-z]+:/.test(l.target));
}

/** The anchor a code host gives a heading. */
function slugOf(heading) {
  return heading
    .replace(/`/g, '')
    .trim()
    .toLowerCase()
    .replace(/[^\p{L}\p{N}\s_-]/gu, '')
    .replace(/\s/g, '-');
}

const anchorsOf = (markdown) => new Set([...codeOf(markdown).prose.matchAll(/^#+\s+(.+)$/gm)].map((m) => slugOf(m[1])));

// ---- what the tree holds ----

const globRegex = (pattern) =>
  new RegExp(`^${pattern.replace(/[.+^${}()|[\]\\]/g, '\\$&').replace(/\*\*/g, '\u0000').replace(/\*/g, '[^/]*').replace(/\u0000/g, '.*')}$`);

/** Whether a named path (placeholders <...> and * allowed) matches something in the tree. */
function existsInTree(named) {
  const path = named.replace(/\/+$/, '');
  if (!/[*<]/.test(path)) return existsSync(join(ROOT, path));
  const pattern = globRegex(path.replace(/<[^>]*>/g, '*'));
  const top = path.split('/')[0];
  const candidates = filesUnder(top).flatMap((file) => file.split('/').map((_, i, parts) => parts.slice(0, i + 1).join('/')));
  return candidates.some((candidate) => pattern.test(candidate));
}

const isBuildOutput = (named) => {
  const path = named.replace(/\/+$/, '').replace(/<[^>]*>/g, 'x');
  return BUILD_OUTPUTS.some((output) => globRegex(output).test(path));
};

function makefileNames() {
  const makefile = read('Makefile');
  const targets = new Set();
  for (const m of makefile.matchAll(/^([A-Za-z0-9_. -]+):(?!=)/gm)) for (const t of m[1].trim().split(/\s+/)) targets.add(t);
  const variables = new Set([...makefile.matchAll(/^([A-Z_][A-Z0-9_]*)\s*(?:\?=|:=|=)/gm)].map((m) => m[1]));
  return { targets, variables };
}

const sourceText = () => [...SOURCE_FILES.map(read), ...SOURCE_FOLDERS.flatMap(filesUnder).map(read)].join('\n');

/** The program's texts as it shows them: C++ literals split over lines joined, escapes read. */
function programText() {
  return PROGRAM_TEXT_FOLDERS.flatMap(filesUnder)
    .filter((p) => /\.(cpp|h|js|mjs|sh|nsi)$/.test(p))
    .map((p) => read(p).replace(/"\s*\n\s*"/g, '').replace(/\\n/g, '\n').replace(/\\(["'\\])/g, '$1'))
    .join('\n');
}

const isCommand = (code) => {
  const first = code.trim().split(/\s+/)[0];
  return COMMAND_WORDS.has(first) || /[/=]|\.(exe|sh|js|mjs|py)$/.test(first);
};

const allCode = DOCUMENTS.map((d) => ({ path: d.path, ...codeOf(d.text) }));
const codeTexts = (doc) => [...doc.spans, ...doc.lines.map((l) => l.text)];

// ---- the checks ----

test('every file and folder the documents name is in the tree, or is an output of the build', () => {
  const missing = [];
  for (const doc of allCode) {
    for (const path of codeTexts(doc).flatMap(pathsIn)) {
      if (AWAITED.includes(path.replace(/\/+$/, ''))) continue;
      const known = path.startsWith('build') ? isBuildOutput(path) : existsInTree(path);
      if (!known) missing.push(`${doc.path}: ${path}`);
    }
  }
  assert.deepEqual(missing, [], 'named but not there (a path under build/ must be on BUILD_OUTPUTS)');
});

test('the awaited files are still named and still awaited', () => {
  const named = new Set(allCode.flatMap((doc) => codeTexts(doc).flatMap(pathsIn)).map((p) => p.replace(/\/+$/, '')));
  for (const path of AWAITED) {
    assert.ok(named.has(path), `${path} is no longer named: take it off AWAITED`);
    assert.ok(!existsSync(join(ROOT, path)), `${path} exists now: take it off AWAITED`);
  }
});

test('every make target and make variable the documents use is in the Makefile', () => {
  const { targets, variables } = makefileNames();
  const wrong = [];
  for (const doc of allCode) {
    for (const call of codeTexts(doc).flatMap(makeCallsIn)) {
      for (const t of call.targets) if (!targets.has(t)) wrong.push(`${doc.path}: make ${t}`);
      for (const v of call.variables) if (!variables.has(v)) wrong.push(`${doc.path}: ${v}=`);
    }
  }
  assert.deepEqual(wrong, []);
});

test('every setting or name in capitals the documents give is used in the sources', () => {
  const namesIn = (text) => text.match(/\b[A-Z][A-Z0-9]*(?:_[A-Z0-9]+)+\b/g) ?? [];
  const used = new Set(namesIn(sourceText()));
  const named = new Set(allCode.flatMap((doc) => codeTexts(doc).flatMap(namesIn)));
  assert.deepEqual([...named].filter((name) => !used.has(name)), []);
});

test('every link and picture leads to a file, and every anchor to a heading', () => {
  const broken = [];
  for (const doc of DOCUMENTS) {
    for (const { target } of linksIn(codeOf(doc.text).prose)) {
      const [file, anchor] = target.split('#');
      const path = file ? relative(ROOT, resolve(ROOT, dirname(doc.path), file)) : doc.path;
      if (!existsSync(join(ROOT, path))) broken.push(`${doc.path}: ${target}`);
      else if (anchor && !anchorsOf(read(path)).has(anchor)) broken.push(`${doc.path}: ${target} (no such heading)`);
    }
  }
  assert.deepEqual(broken, []);
});

test('the pictures are small PNGs under docs/, each shown by a document', () => {
  const shown = new Set(DOCUMENTS.flatMap((doc) =>
    linksIn(codeOf(doc.text).prose).filter((l) => l.image).map((l) => relative(ROOT, resolve(ROOT, dirname(doc.path), l.target)))));
  const pictures = filesUnder('docs').filter((p) => !p.endsWith('.md'));
  for (const picture of pictures) {
    assert.match(picture, /\.png$/, picture);
    assert.ok(statSync(join(ROOT, picture)).size <= IMAGE_LIMIT, `${picture} is over ${IMAGE_LIMIT} bytes`);
    assert.ok(shown.has(picture), `${picture} is shown by no document`);
  }
  for (const picture of shown) assert.ok(picture.startsWith('docs/'), `${picture} lies outside docs/`);
});

test('the texts troubleshooting quotes are the program\'s own', () => {
  const doc = allCode.find((d) => d.path === 'docs/troubleshooting.md');
  const program = programText();
  const quoted = [
    ...doc.lines.filter((l) => l.language === 'text').map((l) => l.text.trim()),
    ...doc.spans.filter((s) => s.includes(' ') && !isCommand(s)),
  ].filter(Boolean);
  assert.ok(quoted.length > 0);
  assert.deepEqual(quoted.filter((text) => !program.includes(text)), []);
});

test('troubleshooting explains exactly the reader diagnostic codes the program logs', () => {
  const source = read('app/reader_diagnostics.cpp') + read('app/reader_diagnostics.h');
  const logged = new Set([...source.matchAll(/"(READER_[A-Z0-9_]+)"/g)].map((m) => m[1]));
  const doc = allCode.find((d) => d.path === 'docs/troubleshooting.md');
  const explained = new Set(doc.spans.flatMap((s) => s.match(/\bREADER_[A-Z0-9_]+\b/g) ?? []));
  assert.deepEqual([...logged].filter((code) => !explained.has(code)), [], 'logged but not explained');
  assert.deepEqual([...explained].filter((code) => !logged.has(code)), [], 'explained but never logged');
});
