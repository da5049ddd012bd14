// What takes the space in a release Pellora.exe, read from the link map the release link
// writes beside it (Pellora.map): each library, our code by module, and the page files by
// type. Called by bench/size.sh.
//   node bench/size-map.mjs <release build folder> <page folder>
import { execFileSync } from 'node:child_process';
import { readFileSync, readdirSync, statSync } from 'node:fs';
import { basename, extname, join } from 'node:path';
import { gzipSync } from 'node:zlib';

const [buildDir, pageDir] = process.argv.slice(2);
const exe = join(buildDir, 'Pellora.exe');
const toolchain = 'x86_64-w64-mingw32-';

// ---- the map's input sections: output section, input section name, size, file ----

function inputSections(mapText) {
  const lines = mapText.slice(mapText.indexOf('Linker script and memory map')).split('\n');
  const items = [];
  let output = null;
  let pendingName = null;
  for (const line of lines) {
    let m;
    if ((m = line.match(/^(\.\S+)/))) {
      output = m[1];
      pendingName = null;
    } else if ((m = line.match(/^ (\S+)\s+0x[0-9a-f]+\s+0x([0-9a-f]+)\s+(\S.*)$/))) {
      items.push({ output, name: m[1], size: parseInt(m[2], 16), file: m[3] });
      pendingName = null;
    } else if ((m = line.match(/^ (\S+)\s*$/))) {
      pendingName = m[1];  // a long section name: its address, size and file follow on the next line
    } else if (pendingName && (m = line.match(/^\s+0x[0-9a-f]+\s+0x([0-9a-f]+)\s+(\S.*)$/))) {
      items.push({ output, name: pendingName, size: parseInt(m[1], 16), file: m[2] });
      pendingName = null;
    }
  }
  return items.filter((i) => i.name !== '*fill*');
}

// The sections the executable holds on disk (not .bss), from its section headers.
function sectionsOnDisk() {
  const out = execFileSync(`${toolchain}objdump`, ['-h', exe], { encoding: 'utf8' });
  const names = new Set();
  const lines = out.split('\n');
  lines.forEach((line, i) => {
    const m = line.match(/^\s*\d+\s+(\S+)\s+[0-9a-f]+/);
    if (m && /CONTENTS/.test(lines[i + 1] || '')) names.add(m[1]);
  });
  return names;
}

const column = (output) =>
  output === '.text' ? 'code' : output === '.rdata' ? 'rodata' : output === '.pdata' || output === '.xdata' ? 'unwind' : 'other';

// ---- where an input section comes from ----

const LIBRARIES = [
  [/libstdc\+\+\.a/, 'libstdc++'],
  [/lib(win)?pthread\.a/, 'winpthread'],
  [/libgcc(_eh)?\.a/, 'libgcc'],
  [/(crt2u?|crtbegin|crtend)\.o$|lib(mingw32|mingwex|msvcrt|moldname|ucrt\w*)\.a/, 'MinGW C runtime'],
];

// The symbol a per-function or per-object section holds, without the suffixes that
// link-time optimisation and cloning add.
const sectionSymbol = (name) =>
  name.replace(/^\.[a-z]+(\.(unlikely|startup|hot))?[$.]?/, '').replace(/(\.(lto_priv|isra|constprop|part|cold|localalias)\.\d+|\.cold)+$/, '');

function origin(item) {
  const { file } = item;
  if (/\.ltrans\d*\.ltrans\.o$/.test(file)) return { ours: true, unit: file };
  let m = file.match(/(?:^|\/)(libpellora_\w+\.a|objects\.a)\((.+)\)$/);
  if (m) {
    if (m[1] === 'libpellora_ui.a') return { part: 'page files (tools/embed-ui.js)' };
    if (/\.rc\.res$/.test(m[2])) return { part: 'resources (icon group, manifest, version)' };
    return { ours: true, unit: file, module: basename(m[2]).replace(/(\.cpp)?\.obj$/, '') };
  }
  for (const [pattern, part] of LIBRARIES) if (pattern.test(file)) return { part, member: (file.match(/\(([^)]+)\)$/) || [])[1] };
  if (/\/x86_64-w64-mingw32\/lib\/lib\w+\.a\(/.test(file)) return { part: 'Windows import tables and stubs' };
  return { part: 'linker (relocations and the like)' };
}

// Which module defines each global symbol of our code, from the archives' symbol tables.
function symbolModules() {
  const owners = new Map();
  for (const archive of ['libpellora_core.a', 'libpellora_win.a', 'CMakeFiles/Pellora.dir/objects.a']) {
    let text = '';
    try {
      text = execFileSync(`${toolchain}gcc-nm-posix`, ['--defined-only', join(buildDir, archive)], {
        encoding: 'utf8', stdio: ['ignore', 'pipe', 'ignore'], maxBuffer: 64 << 20,
      });
    } catch (e) {
      text = e.stdout || '';  // members without symbols make nm exit non-zero
    }
    let module = null;
    for (const line of text.split('\n')) {
      let m;
      if ((m = line.match(/^(.+?)\.(?:cpp\.)?obj:$/))) module = basename(m[1]);
      else if ((m = line.match(/^\S+ [TDRBV] (\S+)$/)) && module) {
        if (!owners.has(m[1])) owners.set(m[1], new Set());
        owners.get(m[1]).add(module);
      }
    }
  }
  return owners;
}

function family(symbol) {
  if (/8nlohmann/.test(symbol)) return 'nlohmann/json instantiations';
  if (/^_Z(N|NK|T[VIS]N?)?(St|9__gnu_cxx)/.test(symbol) || /^_ZSt/.test(symbol)) return 'standard library templates in our code';
  return null;
}

// ---- the tables ----

const fmt = (n) => n.toLocaleString('en-US');
const pad = (s, n) => String(s).padEnd(n);
const num = (n, w = 10) => fmt(n).padStart(w);

function printParts(title, rows, total) {
  console.log(`\n${title}`);
  console.log(`  ${pad('part', 44)}${'code'.padStart(10)}${'rodata'.padStart(10)}${'unwind'.padStart(10)}${'other'.padStart(10)}${'total'.padStart(11)}`);
  for (const [name, c] of rows) {
    console.log(`  ${pad(name, 44)}${num(c.code)}${num(c.rodata)}${num(c.unwind)}${num(c.other)}${num(c.total, 11)}`);
  }
  console.log(`  ${pad('the executable', 44)}${''.padStart(40)}${num(total, 11)}`);
}

function printList(title, counts, limit) {
  const rows = [...counts].sort((a, b) => b[1] - a[1]);
  console.log(`\n${title}`);
  for (const [name, bytes] of rows.slice(0, limit)) console.log(`  ${pad(name, 44)}${num(bytes)}`);
  const rest = rows.slice(limit);
  if (rest.length) console.log(`  ${pad(`${rest.length} more`, 44)}${num(rest.reduce((s, [, b]) => s + b, 0))}`);
}

function pageByType() {
  const files = [];
  const walk = (dir) => {
    for (const e of readdirSync(dir, { withFileTypes: true })) {
      const path = join(dir, e.name);
      if (e.isDirectory()) walk(path);
      else if (e.isFile()) files.push(path);
    }
  };
  walk(pageDir);
  const types = new Map();
  for (const path of files) {
    const type = extname(path).slice(1) || '(none)';
    const bytes = readFileSync(path);
    const t = types.get(type) || { files: 0, bytes: 0, gzip: 0 };
    t.files += 1;
    t.bytes += statSync(path).size;
    t.gzip += gzipSync(bytes, { level: 9 }).length;
    types.set(type, t);
  }
  const rows = [...types].sort((a, b) => b[1].bytes - a[1].bytes);
  const all = rows.reduce((s, [, t]) => ({ files: s.files + t.files, bytes: s.bytes + t.bytes, gzip: s.gzip + t.gzip }), { files: 0, bytes: 0, gzip: 0 });
  console.log('\nPage files by type (built in as they are; gzip -9: what each would take compressed on its own)');
  console.log(`  ${pad('type', 12)}${'files'.padStart(6)}${'bytes'.padStart(10)}${'gzip -9'.padStart(10)}`);
  for (const [type, t] of [...rows, ['all', all]]) console.log(`  ${pad(type, 12)}${String(t.files).padStart(6)}${num(t.bytes)}${num(t.gzip)}`);
}

function main() {
  const items = inputSections(readFileSync(join(buildDir, 'Pellora.map'), 'utf8'));
  const onDisk = sectionsOnDisk();
  const owners = symbolModules();
  const kept = items.filter((i) => i.size > 0 && onDisk.has(i.output));

  // Each link-time partition mirrors one source file: it is the module whose unique global
  // symbols it holds most of.
  const votes = new Map();
  const located = kept.map((item) => ({ item, from: origin(item) }));
  for (const { item, from } of located) {
    if (!from.ours || from.module) continue;
    const symbol = sectionSymbol(item.name);
    const modules = owners.get(symbol);
    if (family(symbol) || !modules || modules.size !== 1) continue;
    const v = votes.get(from.unit) || new Map();
    const [module] = modules;
    v.set(module, (v.get(module) || 0) + item.size);
    votes.set(from.unit, v);
  }
  const unitModule = new Map([...votes].map(([unit, v]) => [unit, [...v].sort((a, b) => b[1] - a[1])[0][0]]));

  const parts = new Map();
  const modules = new Map();
  const members = new Map();
  const add = (part, item) => {
    const c = parts.get(part) || { code: 0, rodata: 0, unwind: 0, other: 0, total: 0 };
    c[column(item.output)] += item.size;
    c.total += item.size;
    parts.set(part, c);
  };
  for (const { item, from } of located) {
    if (from.ours) {
      const fam = family(sectionSymbol(item.name));
      if (fam) {
        add(fam, item);
      } else {
        add('our modules (next table)', item);
        const module = from.module || unitModule.get(from.unit) || '(not traced to a module)';
        modules.set(module, (modules.get(module) || 0) + item.size);
      }
    } else {
      add(from.part, item);
      if (from.part === 'libstdc++' && from.member) members.set(from.member, (members.get(from.member) || 0) + item.size);
    }
  }
  const size = statSync(exe).size;
  const counted = [...parts.values()].reduce((s, c) => s + c.total, 0);
  parts.set('headers and section alignment', { code: 0, rodata: 0, unwind: 0, other: size - counted, total: size - counted });

  printParts(`Release executable by part (${join(buildDir, 'Pellora.map')}; bytes)`, [...parts].sort((a, b) => b[1].total - a[1].total), size);
  printList('Our modules: code and data the link kept, by source file', modules, 25);
  printList('libstdc++ by member', members, 10);
  pageByType();
}

main();
