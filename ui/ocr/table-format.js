// A recognised table ({rows, cols, cells: [{r, c, rs, cs, text}]}) as a grid of placed cells and
// in the four forms it is copied in: HTML with merged cells, Markdown, CSV and TSV. Values in,
// text out; the panel does the DOM and the clipboard.

// The grid walk shared by the panel table and the HTML copy: each row a list of entries,
// {cell, index, rs, cs} for a cell that starts there (spans cut at the grid's edge) or
// {empty: true} for a position no cell covers. A later cell at the same position wins; cells
// outside the grid are ignored.
export function placeCells(t) {
  const rows = Math.max(0, Number(t?.rows) || 0);
  const cols = Math.max(0, Number(t?.cols) || 0);
  const at = new Map();
  (t?.cells ?? []).forEach((cell, index) => {
    if (cell && cell.r < rows && cell.c < cols) at.set(cell.r * cols + cell.c, { cell, index });
  });
  const covered = new Set();
  const out = [];
  for (let r = 0; r < rows; r += 1) {
    const row = [];
    for (let c = 0; c < cols; c += 1) {
      if (covered.has(r * cols + c)) continue;
      const hit = at.get(r * cols + c);
      if (!hit) {
        row.push({ empty: true });
        continue;
      }
      const rs = Math.max(1, Math.min(Number(hit.cell.rs) || 1, rows - r));
      const cs = Math.max(1, Math.min(Number(hit.cell.cs) || 1, cols - c));
      for (let i = r; i < r + rs; i += 1) for (let j = c; j < c + cs; j += 1) covered.add(i * cols + j);
      row.push({ cell: hit.cell, index: hit.index, rs, cs });
    }
    out.push(row);
  }
  return out;
}

// rows x cols texts; a merged cell's text stands at its top-left position only.
export function tableGrid(t) {
  const rows = Math.max(0, Number(t?.rows) || 0);
  const cols = Math.max(0, Number(t?.cols) || 0);
  const grid = Array.from({ length: rows }, () => Array(cols).fill(''));
  for (const cell of t?.cells ?? []) {
    if (cell && cell.r < rows && cell.c < cols) grid[cell.r][cell.c] = String(cell.text ?? '');
  }
  return grid;
}

function escapeHtml(s) {
  return String(s ?? '')
    .replace(/&/g, '&amp;')
    .replace(/</g, '&lt;')
    .replace(/>/g, '&gt;')
    .replace(/"/g, '&quot;')
    .replace(/\n/g, '<br>');
}

export function tableToHtml(t) {
  let html = '<table border="1" cellspacing="0" cellpadding="4" style="border-collapse:collapse">';
  for (const row of placeCells(t)) {
    html += '<tr>';
    for (const e of row) {
      if (e.empty) {
        html += '<td></td>';
        continue;
      }
      const rs = e.rs > 1 ? ` rowspan="${e.rs}"` : '';
      const cs = e.cs > 1 ? ` colspan="${e.cs}"` : '';
      html += `<td${rs}${cs}>${escapeHtml(e.cell.text)}</td>`;
    }
    html += '</tr>';
  }
  return `${html}</table>`;
}

// The first grid row serves as the header.
export function tableToMarkdown(t) {
  const grid = tableGrid(t);
  const line = (cells) => `| ${cells.join(' | ')} |`;
  const lines = grid.map((row) => line(row.map((s) => s.replace(/\|/g, '\\|').replace(/\n/g, '<br>'))));
  if (lines.length > 0) lines.splice(1, 0, line(grid[0].map(() => '---')));
  return lines.join('\n');
}

// CSV with sep ",", TSV with sep "\t": a cell holding a quote, a line break or the separator is
// quoted. TSV has no room for tabs or line breaks inside a cell, so each run becomes one blank.
export function tableToDelimited(t, sep) {
  return tableGrid(t)
    .map((row) => row
      .map((raw) => {
        const s = sep === '\t' ? raw.replace(/[\t\r\n]+/g, ' ') : raw;
        return /["\n\r]/.test(s) || s.includes(sep) ? `"${s.replace(/"/g, '""')}"` : s;
      })
      .join(sep))
    .join('\n');
}
