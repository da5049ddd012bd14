// The two scripts the shell adds to every document, read from the shell's sources exactly as
// they are built into Pellora.exe, with the same values put in.
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { REPO_ROOT } from '../support/browser.js';

export const PAGE_ORIGIN = 'http://pellora.localhost';
export const BINDING = '__plWebMessage';

/** The raw script text of the function `name` in an app/ source file. */
function scriptTemplate(file, name) {
  const source = readFileSync(join(REPO_ROOT, 'app', file), 'utf8');
  const at = source.indexOf(`std::string ${name}(`);
  if (at < 0) throw new Error(`${name} not found in app/${file}`);
  const open = source.indexOf('R"js(', at);
  const close = source.indexOf(')js"', open);
  return source.slice(open + 'R"js('.length, close);
}

/** Fills the %s places in order, the way the shell's formatter does. */
function fill(template, values) {
  let i = 0;
  const text = template.replace(/%s/g, () => values[i++]);
  if (i !== values.length) throw new Error(`expected ${values.length} placeholders, found ${i}`);
  return text;
}

/** The host-call names in the shell's order. */
export function hostCallNames() {
  const header = readFileSync(join(REPO_ROOT, 'app', 'hostcalls.h'), 'utf8');
  const list = header.slice(header.indexOf('hostCallNames = {'), header.indexOf('};', header.indexOf('hostCallNames = {')));
  return [...list.matchAll(/"(pl[A-Za-z]+)"/g)].map((m) => m[1]);
}

export function webMessageScript(origin = PAGE_ORIGIN) {
  const q = JSON.stringify;
  return fill(scriptTemplate('webview.cpp', 'webMessageScript'), [q(BINDING), q(BINDING), q(origin)]);
}

export function startupScript(origin = PAGE_ORIGIN) {
  const names = '[' + hostCallNames().map((n) => JSON.stringify(n)).join(', ') + ']';
  return fill(scriptTemplate('hostcalls.cpp', 'startupScript'), [JSON.stringify(origin), names]);
}
