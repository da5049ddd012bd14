// Runs the local backend stand-in until it is stopped, for `make run-live` and by hand.
//   node tools/live-backend/main.mjs --certs DIR --api-port N --auth-port N --key KEY [--ready FILE]
// DIR holds ip.pem/ip.key (a certificate for 127.0.0.1 from the per-run test authority)
// and untrusted.pem/untrusted.key (tests/https/make-ca.sh makes them). Lines on standard
// input change its behaviour:
//   fault api|auth|both none|refuse|stall|error|untrusted [status]
//   lifetime SECONDS|default        refresh on|off
import fs from 'node:fs';
import { join } from 'node:path';
import readline from 'node:readline';
import { createLiveBackend } from './backend.mjs';

const args = Object.fromEntries(
  process.argv.slice(2).reduce((pairs, arg, i, all) => (arg.startsWith('--') ? [...pairs, [arg.slice(2), all[i + 1]]] : pairs), []),
);
const pem = (name) => fs.readFileSync(join(args.certs, name));
const backend = createLiveBackend({
  apiPort: Number(args['api-port']),
  authPort: Number(args['auth-port']),
  publishableKey: args.key,
  tls: { cert: pem('ip.pem'), key: pem('ip.key') },
  untrustedTls: { cert: pem('untrusted.pem'), key: pem('untrusted.key') },
});
await backend.start();
if (args.ready) fs.writeFileSync(args.ready, 'ready\n');
console.log(`live backend: API https://127.0.0.1:${args['api-port']}/v1, auth https://127.0.0.1:${args['auth-port']}`);

async function command(line) {
  const [verb, ...rest] = line.trim().split(/\s+/);
  if (verb === 'fault') await backend.setFault(rest[0], rest[1], Number(rest[2] ?? 503));
  else if (verb === 'lifetime') backend.setTokenLifetime(rest[0] === 'default' ? null : Number(rest[0]));
  else if (verb === 'refresh') backend.setRefuseRefresh(rest[0] === 'off');
  else if (verb) throw new Error(`unknown command ${verb}`);
}
readline.createInterface({ input: process.stdin }).on('line', (line) => {
  command(line).then(() => console.log('ok'), (e) => console.log(`error: ${e.message}`));
});
const stop = () => backend.stop().then(() => process.exit(0));
process.on('SIGTERM', stop);
process.on('SIGINT', stop);
