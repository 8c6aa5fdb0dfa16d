// What the page benchmarks share: a stand-in for node:test's context, whose cleanups run when a
// run is over, and the median of a list of timings.

export function runContext() {
  const after = [];
  return { after: (fn) => after.push(fn), done: async () => { for (const fn of after.reverse()) await fn(); } };
}

export function median(xs) {
  const s = [...xs].sort((a, b) => a - b);
  return s.length % 2 ? s[s.length >> 1] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
}
