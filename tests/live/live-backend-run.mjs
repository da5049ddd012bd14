// The local backend stand-in (tools/live-backend) on the build's loopback ports, serving with
// a per-run certificate authority that the test prefix trusts until stop() is called.
import { execFileSync } from 'node:child_process';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { createLiveBackend } from '../../tools/live-backend/backend.mjs';

/** Answers { backend, stop }; options go to createLiveBackend. */
export async function startLiveBackend({ repo, work, wine, trustcaExe, env = process.env, options = {} }) {
  execFileSync('bash', [join(repo, 'tests', 'https', 'make-ca.sh'), work], { stdio: 'ignore', timeout: 60000 });
  const pem = (name) => readFileSync(join(work, name));
  const backend = createLiveBackend({
    apiPort: Number(new URL(env.PELLORA_LIVE_API_URL).port),
    authPort: Number(new URL(env.PELLORA_LIVE_AUTH_URL).port),
    publishableKey: env.PELLORA_LIVE_KEY,
    tls: { cert: pem('ip.pem'), key: pem('ip.key') },
    untrustedTls: { cert: pem('untrusted.pem'), key: pem('untrusted.key') },
    ...options,
  });
  await backend.start();
  let trusted = false;
  try {
    wine([trustcaExe, 'add', join(work, 'ca.der')], {}, 180000);  // the first Wine start may make the prefix
    trusted = true;
  } catch (error) {
    await backend.stop();
    throw error;
  }
  return {
    backend,
    async stop() {
      try {
        if (trusted) wine([trustcaExe, 'remove', join(work, 'ca.der')]);
      } finally {
        await backend.stop();
      }
    },
  };
}
