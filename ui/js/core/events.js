// In-page event bus between page modules (sign-in state changes and the like).

/** @type {Map<string, Set<(payload: any) => void>>} */
const handlers = new Map();

/**
 * Adds a handler for one event type.
 * @param {string} type
 * @param {(payload: any) => void} fn
 * @returns {() => void} removes the handler again
 */
export function on(type, fn) {
  let set = handlers.get(type);
  if (!set) {
    set = new Set();
    handlers.set(type, set);
  }
  set.add(fn);
  return () => {
    const current = handlers.get(type);
    if (!current) return;
    current.delete(fn);
    if (current.size === 0) handlers.delete(type);
  };
}

/**
 * Calls every handler of the type in the order they were added. A failing
 * handler is reported and does not stop the others.
 * @param {string} type
 * @param {any} [payload]
 */
export function emit(type, payload) {
  const set = handlers.get(type);
  if (!set) return;
  // A copy, so handlers that add or remove handlers do not disturb this round.
  for (const fn of [...set]) {
    try {
      fn(payload);
    } catch (err) {
      console.error(`[events] handler for "${type}" failed`, err);
    }
  }
}
