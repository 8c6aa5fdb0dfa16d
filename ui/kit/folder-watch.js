// The back end watches one folder at a time. Registrations run in the order the user switched
// folders, and a slow one never overrides the latest choice.
export function createDirectoryWatcher(warn = (...a) => console.warn(...a)) {
  let requested = null;
  let chain = Promise.resolve();
  return function watchDirectory(invoke, dir) {
    if (!dir || dir === requested) return chain;
    requested = dir;
    chain = chain.then(async () => {
      if (requested !== dir) return;
      try {
        await invoke('watch_dir', { dir });
      } catch (err) {
        if (requested === dir) requested = null;
        warn('监视目录失败', dir, err);
      }
    });
    return chain;
  };
}

export const watchDirectory = createDirectoryWatcher();
