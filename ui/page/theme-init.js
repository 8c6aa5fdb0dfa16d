// Runs in the head before the stylesheet paints, so the first frame already has the right theme.
// The stylesheet's default is dark; light is set here. Storage that cannot be read keeps dark.
// The module `main` repeats the same decision later with the same rules.
(function () {
  try {
    var mode = window.localStorage.getItem('theme') || 'light';
    var prefersDark = window.matchMedia && window.matchMedia('(prefers-color-scheme: dark)').matches;
    if (mode === 'light' || (mode === 'auto' && !prefersDark) || (mode !== 'dark' && mode !== 'auto')) {
      document.documentElement.setAttribute('data-theme', 'light');
    } else {
      document.documentElement.removeAttribute('data-theme');
    }
  } catch (e) {
    // dark default of the stylesheet
  }
})();
