import { test } from 'node:test';
import assert from 'node:assert/strict';
import { colorValues, copyAllText, insideBox } from '../../../ui/viewer/color-pick.js';

test('a picked colour in every notation, with a readable swatch text', () => {
  const light = 'rgba(0,0,0,.72)';
  const dark = 'rgba(255,255,255,.92)';
  const cases = [
    ['#FF0000', '#FF0000', 'rgb(255,0,0)', 'hsl(0,100%,50%)', 'hsb(0,100%,100%)', dark],
    ['#00ff00', '#00FF00', 'rgb(0,255,0)', 'hsl(120,100%,50%)', 'hsb(120,100%,100%)', dark],
    ['#FFFF00', '#FFFF00', 'rgb(255,255,0)', 'hsl(60,100%,50%)', 'hsb(60,100%,100%)', light],
    ['#0000FF', '#0000FF', 'rgb(0,0,255)', 'hsl(240,100%,50%)', 'hsb(240,100%,100%)', dark],
    ['#000000', '#000000', 'rgb(0,0,0)', 'hsl(0,0%,0%)', 'hsb(0,0%,0%)', dark],
    ['#FFFFFF', '#FFFFFF', 'rgb(255,255,255)', 'hsl(0,0%,100%)', 'hsb(0,0%,100%)', light],
    ['#FF00FF', '#FF00FF', 'rgb(255,0,255)', 'hsl(300,100%,50%)', 'hsb(300,100%,100%)', dark],
    ['#336699', '#336699', 'rgb(51,102,153)', 'hsl(210,50%,40%)', 'hsb(210,67%,60%)', dark],
    ['#C0C0C0', '#C0C0C0', 'rgb(192,192,192)', 'hsl(0,0%,75%)', 'hsb(0,0%,75%)', light],
  ];
  for (const [input, hex, rgb, hsl, hsb, text] of cases) {
    assert.deepEqual(colorValues(input), { hex, rgb, hsl, hsb, swatchText: text }, input);
  }
  for (const bad of ['', '#FFF', 'red', null, '#GG0000']) assert.equal(colorValues(bad), null, String(bad));
});

test('copy-all text and the image box test', () => {
  assert.equal(copyAllText(colorValues('#FF0000')),
    'HEX：#FF0000\nRGB：rgb(255,0,0)\nHSL：hsl(0,100%,50%)\nHSB：hsb(0,100%,100%)');
  const box = { left: 10, top: 10, right: 20, bottom: 30 };
  assert.ok(insideBox(box, 10, 30));
  assert.ok(!insideBox(box, 9, 15));
  assert.ok(!insideBox(null, 0, 0));
});
