// A local HTTPS server for the client's tests and benchmark, a CONNECT proxy that sends
// every tunnel to it, and a second server with a certificate nobody trusts. Writes
// {"port", "proxyPort", "untrustedPort"} to the file named by --ready once all listen
// on 127.0.0.1.
//   node server.js --ip-cert ip.pem --ip-key ip.key --cert server.pem --key server.key
//                  --untrusted-cert other.pem --untrusted-key other.key --ready ready.json
import fs from 'node:fs';
import http from 'node:http';
import https from 'node:https';
import net from 'node:net';

const args = Object.fromEntries(
  process.argv.slice(2).reduce((pairs, arg, i, all) => (arg.startsWith('--') ? [...pairs, [arg.slice(2), all[i + 1]]] : pairs), []),
);

const tunnels = [];  // "host:port" of every CONNECT the proxy served
const gates = new Map();  // name -> responses held until `n` requests arrived

function readBody(req) {
  return new Promise((resolve) => {
    const chunks = [];
    req.on('data', (c) => chunks.push(c));
    req.on('end', () => resolve(Buffer.concat(chunks)));
  });
}

function send(res, status, body, headers = {}) {
  res.writeHead(status, { 'Content-Type': 'text/plain', 'Content-Length': Buffer.byteLength(body), ...headers });
  res.end(body);
}

async function handle(req, res) {
  const url = new URL(req.url, 'https://placeholder');
  const q = url.searchParams;
  const parts = url.pathname.split('/').filter(Boolean);
  const body = await readBody(req);
  switch (parts[0]) {
    case 'echo':
      return send(res, 200, JSON.stringify({ method: req.method, path: req.url, headers: req.headers, body: body.toString('latin1') }),
        { 'Content-Type': 'application/json' });
    case 'status':
      return send(res, Number(parts[1]), q.get('body') ?? '', parts[1] === '401' ? { 'WWW-Authenticate': 'Basic realm="test"' } : {});
    case 'bytes':
      return send(res, 200, 'a'.repeat(Number(parts[1])));
    case 'hex':  // the body's bytes as given, valid text or not
      return send(res, 200, Buffer.from(parts[1] ?? '', 'hex'), { 'Content-Type': 'application/octet-stream' });
    case 'stall':  // no answer for ms milliseconds
      return setTimeout(() => send(res, 200, 'late'), Number(q.get('ms')));
    case 'trickle':  // headers at once, then the body one byte per 200 ms
      res.writeHead(200, { 'Content-Type': 'text/plain', 'Content-Length': 20 });
      for (let i = 0; i < 20; i++) setTimeout(() => res.write('x'), i * 200);
      return setTimeout(() => res.end(), 20 * 200);
    case 'chain': {  // /chain/N answers after N redirects
      const left = Number(parts[1]);
      if (left === 0) return send(res, 200, 'end of chain');
      return send(res, 302, '', { Location: `/chain/${left - 1}` });
    }
    case 'redirect':  // to any absolute URL, with any redirect status
      return send(res, Number(q.get('status') ?? 302), '', { Location: q.get('to') });
    case 'gate': {  // holds requests until `n` of the same name are waiting
      const name = q.get('name');
      const held = gates.get(name) ?? [];
      held.push(res);
      gates.set(name, held);
      if (held.length === Number(q.get('n'))) {
        held.forEach((r, i) => send(r, 200, `released ${i}`));
        gates.delete(name);
      }
      return undefined;
    }
    case 'tunnels':
      return send(res, 200, JSON.stringify(tunnels), { 'Content-Type': 'application/json' });
    case 'small':
      return send(res, 200, 'ok');
    default:
      return send(res, 404, 'not found');
  }
}

// Requests without a server name (to 127.0.0.1) get the address's certificate, named ones
// the host names' certificate.
const named = { cert: fs.readFileSync(args.cert), key: fs.readFileSync(args.key) };
const server = https.createServer({ cert: fs.readFileSync(args['ip-cert']), key: fs.readFileSync(args['ip-key']), keepAliveTimeout: 60000 },
  (req, res) => { handle(req, res).catch((e) => send(res, 500, String(e))); });
server.addContext('localhost', named);
server.addContext('api.test.invalid', named);

const proxy = http.createServer((req, res) => send(res, 405, 'CONNECT only'));
proxy.on('connect', (req, client, head) => {
  tunnels.push(req.url);
  const upstream = net.connect(server.address().port, '127.0.0.1', () => {
    client.write('HTTP/1.1 200 Connection Established\r\n\r\n');
    upstream.write(head);
    upstream.pipe(client);
    client.pipe(upstream);
  });
  upstream.on('error', () => client.destroy());
  client.on('error', () => upstream.destroy());
});

// The same answers under a certificate no test trusts.
const untrusted = https.createServer({ cert: fs.readFileSync(args['untrusted-cert']), key: fs.readFileSync(args['untrusted-key']) },
  (req, res) => { handle(req, res).catch((e) => send(res, 500, String(e))); });

const listening = (s) => new Promise((resolve) => s.listen(0, '127.0.0.1', resolve));
await Promise.all([listening(server), listening(proxy), listening(untrusted)]);
fs.writeFileSync(args.ready, JSON.stringify({
  port: server.address().port, proxyPort: proxy.address().port, untrustedPort: untrusted.address().port,
}));
