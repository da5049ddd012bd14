// The same small GETs made by Node's https with a kept-alive agent.
//   node http-client-node.mjs <https base URL> <requests> <ca.pem>   prints "median_ms p95_ms"
import fs from 'node:fs';
import https from 'node:https';

const [base, countText, caFile] = process.argv.slice(2);
const agent = new https.Agent({ keepAlive: true, maxSockets: 1, ca: fs.readFileSync(caFile) });

function get() {
  return new Promise((resolve, reject) => {
    // The test server's certificate for 127.0.0.1 carries only a common name, which Node
    // does not accept for an address; its named certificate serves the same socket.
    https.get(`${base}/small`, { agent, servername: 'localhost' }, (res) => {
      let body = '';
      res.on('data', (c) => { body += c; });
      res.on('end', () => (body === 'ok' ? resolve() : reject(new Error(body))));
    }).on('error', reject);
  });
}

for (let i = 0; i < 20; i++) await get();
const ms = [];
for (let i = 0; i < Number(countText); i++) {
  const start = process.hrtime.bigint();
  await get();
  ms.push(Number(process.hrtime.bigint() - start) / 1e6);
}
ms.sort((a, b) => a - b);
console.log(ms[Math.floor(ms.length / 2)].toFixed(3), ms[Math.min(ms.length - 1, Math.floor(ms.length * 0.95))].toFixed(3));
agent.destroy();
