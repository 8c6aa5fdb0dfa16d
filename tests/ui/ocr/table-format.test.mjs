import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  placeCells, tableGrid, tableToHtml, tableToMarkdown, tableToDelimited,
} from '../../../ui/ocr/table-format.js';

const cell = (r, c, text, rs = 1, cs = 1) => ({ r, c, rs, cs, text });

test('cells are placed on the grid with spans cut at its edge and gaps left empty', () => {
  const t = {
    rows: 3,
    cols: 3,
    cells: [cell(0, 0, 'wide', 1, 2), cell(1, 2, 'tall', 5, 1), cell(1, 0, 'x'), cell(1, 0, 'later'), cell(4, 4, 'out')],
  };
  const grid = placeCells(t);
  assert.deepEqual(grid.map((row) => row.map((e) => (e.empty ? '.' : `${e.cell.text}:${e.rs}x${e.cs}`))), [
    ['wide:1x2', '.'],
    ['later:1x1', '.', 'tall:2x1'],
    ['.', '.'],
  ]);
  assert.equal(grid[1][0].index, 3); // the index in `cells`, for linking the panel cell
  assert.deepEqual(tableGrid(t), [['wide', '', ''], ['later', '', 'tall'], ['', '', '']]);
});

test('HTML keeps merged cells and escapes the text', () => {
  const t = {
    rows: 2,
    cols: 3,
    cells: [cell(0, 0, 'A & <B> "q" &amp;', 1, 2), cell(0, 2, 'two\nlines', 5, 1), cell(1, 0, 'c')],
  };
  assert.equal(tableToHtml(t),
    '<table border="1" cellspacing="0" cellpadding="4" style="border-collapse:collapse">'
    + '<tr><td colspan="2">A &amp; &lt;B&gt; &quot;q&quot; &amp;amp;</td><td rowspan="2">two<br>lines</td></tr>'
    + '<tr><td>c</td><td></td></tr></table>');
  assert.equal(tableToHtml({ rows: 1, cols: 1, cells: [cell(0, 0, 'x', 2, 2)] }).match(/<td>x<\/td>/)?.length, 1);
});

test('Markdown escapes bars, writes breaks as <br> and always has the separator row', () => {
  const t = { rows: 2, cols: 2, cells: [cell(0, 0, 'a|b'), cell(0, 1, 'h'), cell(1, 0, 'one\ntwo', 1, 2)] };
  assert.equal(tableToMarkdown(t), '| a\\|b | h |\n| --- | --- |\n| one<br>two |  |');
  assert.equal(tableToMarkdown({ rows: 1, cols: 2, cells: [cell(0, 0, 'x'), cell(0, 1, 'y')] }), '| x | y |\n| --- | --- |');
  assert.equal(tableToMarkdown({ rows: 0, cols: 0, cells: [] }), '');
});

test('CSV quotes commas, quotes and breaks; TSV folds tabs and breaks into one blank', () => {
  const t = {
    rows: 2,
    cols: 4,
    cells: [cell(0, 0, 'a,b'), cell(0, 1, 'say "hi"'), cell(0, 2, 'x\ny'), cell(0, 3, '\t'),
      cell(1, 0, 'tab\t\there'), cell(1, 1, 'cr\r\nlf'), cell(1, 2, 'merged', 1, 2)],
  };
  assert.equal(tableToDelimited(t, ','), '"a,b","say ""hi""","x\ny",\t\ntab\t\there,"cr\r\nlf",merged,');
  assert.equal(tableToDelimited(t, '\t'), 'a,b\t"say ""hi"""\tx y\t \ntab here\tcr lf\tmerged\t');
});
