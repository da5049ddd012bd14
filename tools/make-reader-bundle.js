#!/usr/bin/env node
// Writes manifest.json into a reader bundle folder and prints its SHA-256 (also into the
// digest file when one is named), the value the build takes as PELLORA_READER_MANIFEST_DIGEST.
//
//   node tools/make-reader-bundle.js <bundle folder> <environment> [digest file]
//
// The manifest lists every file in the folder (manifest.json itself excepted) with the
// SHA-256 of its bytes, paths relative to the folder with "/" separators, sorted. Links
// and special files are refused: the program would refuse the bundle for them.
import crypto from 'node:crypto';
import fs from 'node:fs';
import path from 'node:path';

// The program must be there; an interpreter and its script come together or not at all.
const has = (files, name) => files.some((f) => f.toLowerCase() === name.toLowerCase());

function fail(text) {
  process.stderr.write(`make-reader-bundle: ${text}\n`);
  process.exit(1);
}

function listFiles(root, relative = '') {
  const files = [];
  const entries = fs.readdirSync(path.join(root, relative), { withFileTypes: true });
  for (const entry of entries) {
    const name = relative ? `${relative}/${entry.name}` : entry.name;
    if (entry.isDirectory()) files.push(...listFiles(root, name));
    else if (entry.isFile()) {
      if (name !== 'manifest.json') files.push(name);
    } else fail(`${name} is neither a file nor a folder`);
  }
  return files;
}

function sha256(bytes) {
  return crypto.createHash('sha256').update(bytes).digest('hex');
}

function main() {
  const [folder, environment, digestFile] = process.argv.slice(2);
  if (!folder || !['staging', 'production'].includes(environment)) {
    fail('usage: make-reader-bundle.js <bundle folder> <staging|production>');
  }
  const files = listFiles(folder).sort();
  if (!has(files, 'Pellora.Reader.exe')) fail('the bundle lacks Pellora.Reader.exe');
  if (has(files, 'python/python.exe') !== has(files, 'worker.py')) {
    fail('python/python.exe and worker.py go together');
  }
  if (files.length > 50000) fail('a bundle holds at most 50,000 files');
  const manifest = {
    schemaVersion: 1,
    environment,
    files: files.map((name) => ({ path: name, sha256: sha256(fs.readFileSync(path.join(folder, name))) })),
  };
  const text = `${JSON.stringify(manifest, null, 2)}\n`;
  fs.writeFileSync(path.join(folder, 'manifest.json'), text);
  const digest = sha256(Buffer.from(text));
  if (digestFile) fs.writeFileSync(digestFile, `${digest}\n`);
  process.stdout.write(`${digest}\n`);
}

main();
