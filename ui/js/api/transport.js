// How a request physically reaches the backend: the demo backend inside the page
// (mock mode) or the host's native HTTPS client (live mode). Everything above this
// layer is the same in both modes.

import { MATCHING_RULE_MAX_CHARS } from '../core/reader-web-rules.js';

const DEFAULT_TIMEOUT_MS = 30000;
const MATCHING_RULES_TIMEOUT_MS = 8000;
const MATCHING_RULES_PATH = '/rest/v1/pellora_matching_config?select=revision,definitions&id=eq.1&limit=2';

const withoutTrailingSlashes = (url) => String(url).replace(/\/+$/, '');
const answerText = (json) => (json == null ? '' : JSON.stringify(json));

/**
 * @typedef {{ method?: string, path: string, headers?: Record<string, string>, body?: unknown, timeoutMs?: number }} TransportRequest
 * @typedef {{ status: number, text: string }} TransportAnswer
 */

/**
 * @param {Record<string, any>} config the page configuration
 * @param {{ http?: (req: object) => Promise<{ status: number, body?: string }> }} [deps]
 *   the native HTTP call; live mode uses the host client's `http` unless one is given
 */
export function createTransport(config = {}, deps = {}) {
  if (config.mode === 'live') {
    if (config.allowLive !== true) {
      throw new Error('Live mode is disabled in this build. Set allowLive in config after approval.');
    }
    if (!config.apiBaseUrl || !config.supabaseUrl || !config.supabasePublishableKey) {
      throw new Error('Live mode requires apiBaseUrl, supabaseUrl and supabasePublishableKey in config.json.');
    }
    return createLiveTransport(config, deps.http);
  }
  return createMockTransport(config);
}

function createMockTransport(config) {
  const latencyMs = Number.isFinite(config.mockLatencyMs) ? config.mockLatencyMs : 350;
  // The demo backend is large and only the demo uses it: it loads on the first request.
  let loading = null;
  const server = () => {
    loading ??= import('./mock-server.js').then(
      ({ createMockServer }) => createMockServer({ latencyMs }),
      (err) => {
        loading = null; // the next request tries again
        throw err;
      },
    );
    return loading;
  };
  const forward = (service) => async (request) => {
    const { status, json } = await (await server()).handle({
      service,
      method: request.method,
      path: request.path,
      headers: request.headers,
      body: request.body,
    });
    return { status, text: answerText(json) };
  };
  return {
    mode: 'mock',
    server,
    api: forward('api'),
    auth: forward('auth'),
    async matchingRules() {
      const { status, json } = await (await server()).handle({ service: 'matching-rules', method: 'GET', path: 'pellora_matching_config' });
      return { status, text: JSON.stringify(json) };
    },
  };
}

// The host client is loaded on first use so the transport itself stays free of the
// page's window (it runs under Node in tests and in the local backend stand-in).
async function hostHttp(request) {
  const { host } = await import('../core/host.js');
  return host.http(request);
}

function createLiveTransport(config, http = hostHttp) {
  const apiBase = `${withoutTrailingSlashes(config.apiBaseUrl)}/desktop`;
  const supabaseBase = withoutTrailingSlashes(config.supabaseUrl);
  const authBase = `${supabaseBase}/auth/v1`;
  const apikey = config.supabasePublishableKey;

  async function send(url, request, headers) {
    const answer = await http({
      url,
      method: request.method ?? 'GET',
      headers,
      body: request.body == null ? null : JSON.stringify(request.body),
      timeoutMs: request.timeoutMs ?? DEFAULT_TIMEOUT_MS,
    });
    return { status: answer?.status, text: typeof answer?.body === 'string' ? answer.body : '' };
  }

  return {
    mode: 'live',
    api: (request) => send(`${apiBase}/${request.path}`, request, { ...request.headers }),
    auth: (request) => send(`${authBase}/${request.path}`, request, { apikey, ...request.headers }),
    async matchingRules() {
      const answer = await http({
        url: `${supabaseBase}${MATCHING_RULES_PATH}`,
        method: 'GET',
        headers: { apikey },
        body: null,
        timeoutMs: MATCHING_RULES_TIMEOUT_MS,
      });
      if (typeof answer?.body !== 'string' || answer.body.length > MATCHING_RULE_MAX_CHARS) {
        throw new Error('Matching configuration response unavailable.');
      }
      return { status: answer.status, text: answer.body };
    },
  };
}
