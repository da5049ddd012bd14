// The request layer: adds the staff member's bearer token, parses answer bodies and
// turns every failure into one error shape, `{ response: { status, data } }`.

const isSuccessStatus = (status) => status >= 200 && status <= 299;

/**
 * Parses an answer body. Empty text gives null; text that is not JSON becomes an
 * envelope carrying the text as its message.
 * @param {string} text
 * @param {number} httpStatus
 */
export function parseBody(text, httpStatus) {
  if (typeof text !== 'string' || text === '') return null;
  try {
    return JSON.parse(text);
  } catch {
    return { status: isSuccessStatus(httpStatus) ? 'success' : 'error', message: text, data: null };
  }
}

/** @param {unknown} body */
export function isErrorBody(body) {
  return body !== null && typeof body === 'object' && !Array.isArray(body) && body.status === 'error';
}

/**
 * The status a failure counts as. An error body speaks for itself, even under a 2xx.
 * @param {unknown} body
 * @param {number} httpStatus
 */
export function effectiveStatus(body, httpStatus) {
  if (!isErrorBody(body)) return httpStatus;
  const message = typeof body.message === 'string' ? body.message.trim().toLowerCase() : '';
  if (message === 'forbidden') return 403;
  if (message === 'unauthorized' || message === 'authentication required') return 401;
  return httpStatus >= 400 ? httpStatus : 400;
}

/**
 * @param {{ api: (req: object) => Promise<{ status: number, text: string }> }} transport
 * @param {{ getAccessToken: () => Promise<string | null>, handleUnauthorized: () => unknown }} auth
 */
export function createRequest(transport, auth) {
  function signOutUnauthorized() {
    // Not awaited: the caller gets its error now, the sign-out announces itself.
    Promise.resolve()
      .then(() => auth.handleUnauthorized())
      .catch(() => {});
  }

  /**
   * @param {string} path relative to the API base
   * @param {{ method?: string, body?: unknown, timeoutMs?: number, emitForbiddenEvent?: boolean }} [options]
   */
  async function apiRequest(path, options = {}) {
    const { method = 'GET', body, timeoutMs, emitForbiddenEvent = true } = options;
    const token = await auth.getAccessToken();
    const headers = {};
    if (body != null) headers['Content-Type'] = 'application/json';
    if (token) headers.Authorization = `Bearer ${token}`;
    const answer = await transport.api({ method, path, headers, body: body ?? undefined, timeoutMs });
    const data = parseBody(answer.text, answer.status);
    if (isSuccessStatus(answer.status) && !isErrorBody(data)) return data;

    const status = effectiveStatus(data, answer.status);
    if (status === 401 || (status === 403 && emitForbiddenEvent !== false)) signOutUnauthorized();
    throw { response: { status, data } };
  }

  /**
   * An unauthenticated POST; reports the status instead of throwing for it.
   * @param {string} path
   * @param {unknown} body
   */
  async function apiPublic(path, body) {
    const answer = await transport.api({
      method: 'POST',
      path,
      headers: { 'Content-Type': 'application/json' },
      body,
    });
    return { status: answer.status, json: parseBody(answer.text, answer.status) };
  }

  return { apiRequest, apiPublic };
}
