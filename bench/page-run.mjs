// What the page benchmarks share: a stand-in for node:test's context, a page script whose
// answer lands in window.__bench, and the median.

// Cleanups run when the run is over.
export function context() {
  const after = [];
  return { after: (fn) => after.push(fn), done: async () => { for (const fn of after.reverse()) await fn(); } };
}

// Starts a page script that leaves its answer in window.__bench and waits for it.
export async function measure(session, script, ...args) {
  await session.execute(script, ...args);
  const deadline = Date.now() + 600000;
  for (;;) {
    const r = await session.execute(() => window.__bench);
    if (r) {
      if (r.error) throw new Error(r.error);
      return r;
    }
    if (Date.now() > deadline) throw new Error('no answer from the page');
    await new Promise((res) => setTimeout(res, 50));
  }
}

export const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  return s.length % 2 ? s[s.length >> 1] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
};
