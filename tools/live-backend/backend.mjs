// A local stand-in of the live backend: the maker's REST API on one HTTPS port, the
// hosted auth service (sign-in endpoints and the matching-definitions REST path) on
// another. Both answer from the page's own demo backend module, so the live path and
// the demo never disagree. Tests can make either service fail the ways a real network
// does: refuse connections, stall, answer an error status or present a certificate
// nobody trusts. Access tokens expire for real here, so a page that forgets to refresh
// them is caught.
import https from 'node:https';
import { createMockServer } from '../../ui/js/api/mock-server.js';

export const API_PATH = '/v1/desktop/';
const AUTH_PATH = '/auth/v1/';
const MATCHING_PATH = '/rest/v1/pellora_matching_config';

/** The faults a service can be told to show. */
export const FAULTS = Object.freeze(['none', 'refuse', 'stall', 'error', 'untrusted']);

function readBody(req) {
  return new Promise((resolve, reject) => {
    const chunks = [];
    req.on('data', (c) => chunks.push(c));
    req.on('end', () => resolve(Buffer.concat(chunks).toString('utf8')));
    req.on('error', reject);
  });
}

function sendJSON(res, status, json) {
  const body = json == null ? '' : JSON.stringify(json);
  res.writeHead(status, { 'Content-Type': 'application/json', 'Content-Length': Buffer.byteLength(body) });
  res.end(body);
}

const bearerOf = (headers) => /^Bearer (.+)$/.exec(headers.authorization ?? '')?.[1] ?? null;

/**
 * @param {{ host?: string, apiPort: number, authPort: number, publishableKey: string,
 *   tls: { cert: Buffer|string, key: Buffer|string }, untrustedTls: { cert: Buffer|string, key: Buffer|string },
 *   paymentLinkPollsUntilPaid?: number }} options
 */
export function createLiveBackend(options) {
  const host = options.host ?? '127.0.0.1';
  const demo = createMockServer({ latencyMs: 0, paymentLinkPollsUntilPaid: options.paymentLinkPollsUntilPaid });
  const requests = [];  // { service, method, path, headers } of every request answered or held
  const tokenExpiry = new Map();  // access token -> expiry in Unix ms
  const issued = [];  // every session handed out, newest last
  let tokenLifetimeSeconds = null;  // null: the demo backend's own
  let refuseRefresh = false;
  let errorStatus = 503;
  let matchingRows = null;  // null: the demo backend's snapshot

  function adoptSession(json) {
    if (!json?.access_token) return json;
    if (tokenLifetimeSeconds != null) {
      json.expires_in = tokenLifetimeSeconds;
      json.expires_at = Math.floor(Date.now() / 1000) + tokenLifetimeSeconds;
    }
    tokenExpiry.set(json.access_token, json.expires_at * 1000);
    issued.push({ accessToken: json.access_token, refreshToken: json.refresh_token, at: Date.now() });
    return json;
  }

  function answerAuth(route, method, headers, body) {
    if (headers.apikey !== options.publishableKey) {
      return { status: 401, json: { message: 'Invalid API key', hint: 'Double check the apikey header.' } };
    }
    if (route.startsWith('token') && new URLSearchParams(route.split('?')[1]).get('grant_type') === 'refresh_token' && refuseRefresh) {
      return { status: 400, json: { error: 'invalid_grant', msg: 'Invalid Refresh Token' } };
    }
    const answer = demo.handleSync({ service: 'auth', method, path: route, headers, body });
    return { status: answer.status, json: adoptSession(answer.json) };
  }

  function answerApi(route, method, headers, body) {
    const token = bearerOf(headers);
    if (token && tokenExpiry.has(token) && tokenExpiry.get(token) <= Date.now()) {
      return { status: 401, json: { status: 'error', message: 'Authentication required', data: null } };
    }
    return demo.handleSync({ service: 'api', method, path: route, headers, body });
  }

  function answerMatchingRules(method, headers) {
    if (headers.apikey !== options.publishableKey) return { status: 401, json: { message: 'Invalid API key' } };
    if (method === 'GET' && matchingRows) return { status: 200, json: matchingRows };
    return demo.handleSync({ service: 'matching-rules', method, path: 'pellora_matching_config' });
  }

  function route(service, req, url) {
    if (service === 'api' && url.pathname.startsWith(API_PATH)) {
      return { name: 'api', path: url.pathname.slice(API_PATH.length) + url.search };
    }
    if (service === 'auth' && url.pathname.startsWith(AUTH_PATH)) {
      return { name: 'auth', path: url.pathname.slice(AUTH_PATH.length) + url.search };
    }
    if (service === 'auth' && url.pathname === MATCHING_PATH) return { name: 'matching-rules', path: 'pellora_matching_config' };
    return null;
  }

  function serviceState(name, port) {
    const state = { name, port, fault: 'none', held: [], server: null };
    const handler = async (req, res) => {
      const url = new URL(req.url, 'https://backend');
      const target = route(name, req, url);
      const text = await readBody(req).catch(() => '');
      requests.push({ service: target?.name ?? name, method: req.method, path: target?.path ?? url.pathname, headers: req.headers });
      if (state.fault === 'stall') return void state.held.push(res);
      if (state.fault === 'error') {
        res.writeHead(errorStatus, { 'Content-Type': 'text/plain' });
        return void res.end('upstream unavailable');
      }
      if (!target) return sendJSON(res, 404, { status: 'error', message: `No route ${url.pathname}`, data: null });
      let body;
      try {
        body = text === '' ? undefined : JSON.parse(text);
      } catch {
        return sendJSON(res, 400, { status: 'error', message: 'Body is not JSON.', data: null });
      }
      const answer = target.name === 'auth' ? answerAuth(target.path, req.method, req.headers, body)
        : target.name === 'api' ? answerApi(target.path, req.method, req.headers, body)
          : answerMatchingRules(req.method, req.headers);
      return sendJSON(res, answer.status, answer.json);
    };
    state.server = https.createServer({ ...options.tls, keepAliveTimeout: 60000 }, (req, res) => {
      handler(req, res).catch((e) => sendJSON(res, 500, { status: 'error', message: String(e), data: null }));
    });
    return state;
  }

  const services = { api: serviceState('api', options.apiPort), auth: serviceState('auth', options.authPort) };

  const listen = (state) => new Promise((resolve, reject) => {
    state.server.once('error', reject);
    state.server.listen(state.port, host, () => {
      state.server.off('error', reject);
      resolve();
    });
  });
  const close = (state) => new Promise((resolve) => {
    state.server.close(() => resolve());
    state.server.closeAllConnections();
  });
  // Connections kept alive by the client would outlive a change of certificate or a
  // stall: every fault change starts from fresh connections.
  function dropConnections(state) {
    state.held.splice(0).forEach((res) => res.destroy());
    state.server.closeAllConnections();
  }

  /** Sets the fault of one service ("api", "auth" or "both"); "none" ends it. */
  async function setFault(which, fault, status = 503) {
    if (!FAULTS.includes(fault)) throw new Error(`unknown fault ${fault}`);
    errorStatus = status;
    for (const state of which === 'both' ? Object.values(services) : [services[which]]) {
      const was = state.fault;
      state.fault = fault;
      if (was === 'refuse' && fault !== 'refuse') await listen(state);
      if (fault === 'refuse' && was !== 'refuse') await close(state);
      state.server.setSecureContext(fault === 'untrusted' ? options.untrustedTls : options.tls);
      dropConnections(state);
    }
  }

  return {
    demo,
    requests,
    issued,
    async start() {
      await Promise.all(Object.values(services).map(listen));
    },
    async stop() {
      for (const state of Object.values(services)) {
        state.held.splice(0).forEach((res) => res.destroy());
        if (state.fault !== 'refuse') await close(state);
      }
    },
    setFault,
    /** Sessions handed out from now on last this many seconds (null: the demo backend's hour). */
    setTokenLifetime(seconds) {
      tokenLifetimeSeconds = seconds;
    },
    setRefuseRefresh(refuse) {
      refuseRefresh = refuse;
    },
    /** The rows the matching-definitions path answers from now on (null: the demo backend's). */
    setMatchingRows(rows) {
      matchingRows = rows;
    },
  };
}
