// Shared fixtures for the reader tests: a small practice catalog, a manual
// clock with timers, and a scripted host client that records every call.

export const PRACTICE_ID = 77;
export const START_MS = Date.parse('2030-03-04T09:00:00.000Z');
export const START_EPOCH = 5_000;

const product = (id, title, primaryTitle, { autoship = false, sample = false, months = 1 } = {}) => ({
  type: 'product',
  id: String(id),
  attributes: { title, primaryTitle, isAutoship: autoship, isFreeSampleEnabled: sample, monthsSupply: months },
});

/** One subcategory that makes the "macular-support" family eligible with 9002 and 9003. */
export function catalogAnswer() {
  return {
    status: 'success',
    message: 'OK',
    data: [
      {
        type: 'product_subcategory',
        id: '301',
        attributes: { title: 'Macular Support' },
        related: {
          products: [
            product(9001, '1 Month Free Sample', 'Macular Support Softgels', { sample: true }),
            product(9002, '1 Month Autoship', 'Macular Support Softgels', { autoship: true }),
            product(9003, '3 Month Autoship', 'Macular Support Softgels', { autoship: true, months: 3 }),
            product(9005, '1 Month One-Time', 'Macular Support Softgels'),
          ],
        },
      },
    ],
  };
}

/** A manual clock: `advance` runs due timers in time order. */
export function manualClock(start = START_MS) {
  let time = start;
  let nextId = 1;
  const timers = new Map();
  return {
    now: () => time,
    schedule(fn, ms) {
      const id = nextId++;
      timers.set(id, { at: time + Math.max(0, ms), fn });
      return id;
    },
    cancel(id) {
      timers.delete(id);
    },
    pendingDelays() {
      return [...timers.values()].map((t) => t.at - time).sort((a, b) => a - b);
    },
    async advance(ms) {
      const until = time + ms;
      for (;;) {
        let due = null;
        for (const [id, t] of timers) {
          if (t.at <= until && (!due || t.at < due[1].at)) due = [id, t];
        }
        if (!due) break;
        timers.delete(due[0]);
        time = due[1].at;
        due[1].fn();
        await settle();
      }
      time = until;
      await settle();
    },
  };
}

/** Lets queued promise reactions and microtasks run. */
export async function settle() {
  for (let i = 0; i < 20; i += 1) await Promise.resolve();
  await new Promise((r) => setImmediate(r));
}

/**
 * A host client whose reader calls are recorded and answered by overridable
 * handlers; the default handlers behave like a host that accepts everything.
 */
export function scriptedHost(overrides = {}) {
  const calls = [];
  const handlers = {
    readerConfigure: (config) => ({ accepted: true, status: 'starting', epoch: config.epoch }),
    readerRevoke: (epoch) => ({ accepted: true, epoch }),
    readerPause: (paused) => ({ paused }),
    readerDismiss: () => ({ accepted: true }),
    readerReview: () => ({ accepted: true }),
    readerNewChart: (g) => ({ accepted: true, epoch: g.epoch, practiceId: g.practiceId, serial: 1 }),
    readerSaveTrace: () => ({ saved: true, file: 'reader-trace-20300304-090000.jsonl', records: 3 }),
    setStartOnLogin: (enabled) => ({ enabled, available: true }),
    toggleReaderDebug: () => null,
    activateWindow: () => true,
    ...overrides,
  };
  const host = { calls };
  for (const [name, fn] of Object.entries(handlers)) {
    host[name] = (...args) => {
      calls.push({ name, args });
      return Promise.resolve().then(() => fn(...args));
    };
  }
  host.callsOf = (name) => calls.filter((c) => c.name === name).map((c) => c.args);
  return host;
}

export const hex32 = (n) => n.toString(16).padStart(32, '0');
