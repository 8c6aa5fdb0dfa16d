import { test } from 'node:test';
import assert from 'node:assert/strict';
import { typedAngle, committedAngle, nudgedAngle } from '../../../ui/editor/photo-controls.js';

test('the straighten box previews complete values only and writes back one decimal', () => {
  // Typing "-" then "7": nothing until the 7.
  const typed = [['', null], ['-', null], ['.', null], ['-.', null], ['-7', -7], ['20', 15], ['-99', -15], ['3.25', 3.25], ['abc', null]];
  for (const [text, want] of typed) assert.equal(typedAngle(text), want, JSON.stringify(text));
  const committed = [['20', { value: 15, text: '15.0' }], ['-3.26', { value: -3.3, text: '-3.3' }], ['-', { value: 0, text: '0.0' }], ['7', { value: 7, text: '7.0' }]];
  for (const [text, want] of committed) assert.deepEqual(committedAngle(text), want, text);
});

test('arrow keys nudge by a tenth, a whole degree with Shift, within ±15', () => {
  const cases = [
    [0, 'ArrowRight', false, 0.1], [0.1, 'ArrowRight', false, 0.2], [0.2, 'ArrowLeft', true, -0.8],
    [14.95, 'ArrowRight', true, 15], [-15, 'ArrowLeft', false, -15], [0.3, 'ArrowUp', false, null],
  ];
  for (const [cur, key, shift, want] of cases) assert.equal(nudgedAngle(cur, key, shift), want, `${cur} ${key} ${shift}`);
});
