// An area of the page that loads on first use: its modules are imported and set up once, the
// first time something needs it, so that the first picture neither waits for them nor keeps them.

// `load` imports and sets up the area and resolves with it. Calls made while it loads share that
// one load; a failed load is forgotten, so that the next use tries again.
export function createLazyArea(load) {
  let area = null;
  let pending = null;
  return {
    load() {
      if (area !== null) return Promise.resolve(area);
      pending ??= Promise.resolve()
        .then(load)
        .then((made) => {
          area = made;
          return made;
        })
        .catch((err) => {
          pending = null;
          throw err;
        });
      return pending;
    },
    // The area once it has loaded, null before.
    get area() {
      return area;
    },
  };
}

// A window event that the area listens to itself reaches it even before it loads: the first such
// event loads the area and is then sent again, to the listener the area installed as it loaded.
export function loadOnEvent(win, names, lazy, onError) {
  for (const name of names) {
    win.addEventListener(name, (e) => {
      if (lazy.area !== null) return;
      lazy.load().then(
        () => win.dispatchEvent(new CustomEvent(name, e.detail === undefined ? undefined : { detail: e.detail })),
        onError,
      );
    });
  }
}

// A press on a button of an area not loaded yet loads it and is then handed to the area's own
// handler, which the area binds when it loads; no press is lost.
export function loadOnPress(doc, ids, lazy, onError) {
  for (const id of ids) {
    const button = doc.getElementById(id);
    button?.addEventListener('click', () => {
      if (lazy.area !== null) return;
      lazy.load().then(() => button.click(), onError);
    });
  }
}
