// Writes the acknowledgements list of the settings dialog from the project's list of
// open-source components (third-party.json at the root), so the page names what this build
// really uses. Usage: node gen-oss-list.mjs <third-party.json> <out.js>
import fs from 'node:fs';
import path from 'node:path';

const [, , input, output] = process.argv;
const { components } = JSON.parse(fs.readFileSync(input, 'utf8'));
const list = components.map(({ name, license, role, use }) => ({ name, license, role, use }));
for (const c of list) {
  if (![c.name, c.license, c.role, c.use].every((v) => typeof v === 'string' && v)) {
    throw new Error(`incomplete component entry: ${JSON.stringify(c)}`);
  }
}
fs.mkdirSync(path.dirname(output), { recursive: true });
fs.writeFileSync(output, `// Generated from third-party.json at build time.\nexport const OSS_LIST = Object.freeze(${JSON.stringify(list, null, 2)});\n`);
