// The first-run card's "设为默认看图程序" makes the real program the default image viewer of the
// private home: its desktop entry is written and mimeapps.list names it for JPEG and PNG.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';

import { useDesktop, x11 } from './harness/index.mjs';
import { programSkip, startVistelo } from './harness/vistelo.mjs';

const skip = programSkip();
const desktop = useDesktop({ skip });

test('the first-run card sets the program as the default image viewer', { skip }, async (t) => {
  const app = await startVistelo(t, desktop);
  const { session, profile } = app;
  await x11.until(() => x11.isOnScreen(desktop.env, app.win), { what: 'window on screen' });
  await session.waitFor(() => document.querySelector('.onboarding-assoc')?.textContent, { what: 'first-run card' });
  await session.execute(() => document.querySelector('.onboarding-assoc').click());
  const toast = await session.waitFor(() => {
    const text = document.querySelector('#toast-container')?.textContent ?? '';
    return text.includes('默认看图程序') || text.includes('失败') ? text : null;
  }, { what: 'the outcome toast' });
  assert.match(toast, /已设为默认看图程序/);
  const apps = fs.readFileSync(path.join(profile.config, 'mimeapps.list'), 'utf8');
  assert.match(apps, /^image\/jpeg=vistelo\.desktop;$/m);
  assert.match(apps, /^image\/png=vistelo\.desktop;$/m);
  const entry = fs.readFileSync(path.join(profile.data, 'applications', 'vistelo.desktop'), 'utf8');
  assert.match(entry, /^Exec=.*vistelo"? %f$/m);
  // The card is gone and does not come back.
  await session.waitFor(() => !document.querySelector('.onboarding-overlay'), { what: 'card closed' });
});
