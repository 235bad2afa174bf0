// Writes the benchmark documents into a folder:
//   large.json / large.yaml  the corpus's largest document (star-trek, 3.0) copied until it
//                            passes 10 MB: each copy's paths under /copy{i} and its components
//                            under components/c{i}, with every $ref rewritten to match
//   fanout.json              15 KB: three levels of a hundred properties, each a $ref to the next
//   fanout_ops.json          0.2 MB: the same levels under 2,000 operations, each body a $ref
//                            to the top level (every sample hits its own cap; together they
//                            hit the import's)
//   alias_bomb.yaml          nine levels of nine aliases (9^9 nodes when expanded)
//   node bench/openapi/make_documents.mjs OUT_DIR
import { mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import path from 'node:path';

import YAML from 'yaml';

const require = createRequire(import.meta.url);
const out = process.argv[2];
mkdirSync(out, { recursive: true });

const corpus = path.dirname(require.resolve('@readme/oas-examples/package.json'));
const base = JSON.parse(readFileSync(path.join(corpus, '3.0/json/star-trek.json'), 'utf8'));
const doc = { ...base, paths: {}, components: { securitySchemes: base.components?.securitySchemes ?? {} } };
let size = 0;
for (let i = 0; size < 10.5 * 1048576; i++) {
  const part = JSON.parse(JSON.stringify({ paths: base.paths, components: base.components })
    .replaceAll('"#/components/', `"#/components/c${i}/`));
  for (const [p, item] of Object.entries(part.paths)) doc.paths[`/copy${i}${p}`] = item;
  doc.components[`c${i}`] = part.components;
  size = JSON.stringify(doc).length;
}
writeFileSync(path.join(out, 'large.json'), JSON.stringify(doc, null, 2));
writeFileSync(path.join(out, 'large.yaml'), YAML.stringify(doc, { aliasDuplicateObjects: false }));

const levels = {};
for (let l = 0; l < 3; l++) {
  const properties = {};
  for (let p = 0; p < 100; p++) properties[`p${p}`] = { $ref: `#/components/schemas/L${l + 1}` };
  levels[`L${l}`] = { type: 'object', properties };
}
levels.L3 = { type: 'string' };
const fanout = {
  openapi: '3.0.0', info: { title: 'Fan-out' },
  paths: { '/x': { post: { requestBody: { content: { 'application/json': { schema: { $ref: '#/components/schemas/L0' } } } } } } },
  components: { schemas: levels },
};
writeFileSync(path.join(out, 'fanout.json'), JSON.stringify(fanout));

const operations = {};
for (let i = 0; i < 2000; i++) operations[`/x${i}`] = fanout.paths['/x'];
writeFileSync(path.join(out, 'fanout_ops.json'), JSON.stringify({ ...fanout, paths: operations }));

let bomb = 'openapi: 3.0.0\npaths:\n  /x: {get: {}}\nx-bomb:\n  l0: &l0 ["lol"]\n';
for (let i = 1; i <= 9; i++) bomb += `  l${i}: &l${i} [${Array(9).fill(`*l${i - 1}`).join(', ')}]\n`;
writeFileSync(path.join(out, 'alias_bomb.yaml'), bomb);
