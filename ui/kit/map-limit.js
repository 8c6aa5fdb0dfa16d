// Bounded concurrency for calls that each make the back end do heavy work.

// Runs worker(item, index) over items with at most `limit` in flight; resolves to the results in
// input order. Each item may make the back end decode a whole photo, so unbounded parallel calls
// would exhaust its memory. A worker failure rejects at once; the other runners still finish.
export function mapLimit(items, limit, worker) {
  const list = Array.from(items ?? []);
  const results = new Array(list.length);
  const runners = Math.max(1, Math.min(Number(limit) || 0, list.length));
  let next = 0;
  return new Promise((resolve, reject) => {
    let active = runners;
    let failed = false;
    const run = async () => {
      while (next < list.length) {
        const i = next++;
        try {
          const r = await worker(list[i], i);
          if (!failed) results[i] = r;
        } catch (err) {
          if (!failed) {
            failed = true;
            reject(err);
          }
        }
      }
      if (--active === 0 && !failed) resolve(results);
    };
    for (let r = 0; r < runners; r++) run();
  });
}
