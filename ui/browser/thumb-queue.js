// The grid's thumbnail requests: at most `limit` in flight, the next one starting as soon as any
// finishes, so that one slow RAW or HEIC thumbnail never holds back the ones queued behind it.
// Every job carries the generation it was queued under; a job whose generation is no longer
// current when its turn comes is dropped before it starts.

export const THUMB_WINDOW = 4;

// deps: generation() → the current generation; run(job) → promise (the request itself).
export function createThumbQueue({ limit = THUMB_WINDOW, generation, run }) {
  const queue = [];
  let active = 0;

  function pump() {
    while (active < limit && queue.length) {
      const job = queue.shift();
      if (job.gen !== generation() || job.skip?.()) continue;
      active += 1;
      Promise.resolve()
        .then(() => run(job))
        .catch(() => {})
        .finally(() => {
          active -= 1;
          pump();
        });
    }
  }

  return {
    // jobs: [{gen, skip?() → bool, ...}], appended in order.
    push(jobs) {
      for (const j of jobs) queue.push(j);
      pump();
    },
    // Drops every queued job of an older generation at once (the running ones finish).
    prune() {
      const gen = generation();
      for (let i = queue.length - 1; i >= 0; i--) if (queue[i].gen !== gen) queue.splice(i, 1);
    },
    get inFlight() {
      return active;
    },
    get queued() {
      return queue.length;
    },
  };
}
