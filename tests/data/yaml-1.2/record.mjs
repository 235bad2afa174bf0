// Writes examples.json: each YAML text below with the values js-yaml and the `yaml` package
// read from it, so that the reader's tests compare against them without either at hand.
// Run from the repository (its devDependencies hold both): node tests/data/yaml-1.2/record.mjs
import { writeFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

import { load } from 'js-yaml';
import YAML from 'yaml';

const require = createRequire(import.meta.url);
const version = (name) => require(`${name}/package.json`).version;

const NEL = '\u0085';
const LS = '\u2028';
const PS = '\u2029';
const BOM = '\uFEFF';

// Each of the three characters in every scalar style, in keys, comments and around blanks.
function breaks(label, c) {
  return [
    [`${label} in a plain scalar`, `a: Wait${c} what\n`],
    [`two ${label} in a plain scalar`, `a: Wait${c}${c}what\n`],
    [`${label} between spaces`, `a: x ${c} y\n`],
    [`${label} in a single-quoted scalar`, `a: 'Wait${c} what'\n`],
    [`${label} in a double-quoted scalar`, `a: "Wait${c} what"\n`],
    [`${label} in a literal scalar`, `a: |\n  Wait${c} what\n  next\n`],
    [`${label} in a folded scalar`, `a: >\n  Wait${c} what\n  next\n`],
    [`${label} in a key`, `Wait${c}key: v\n`],
    [`${label} in a comment`, `a: 1 # note${c} b: 2\n`],
    [`${label} in a comment line`, `# note${c}b: 2\na: 1\n`],
    [`${label} after a sequence dash`, `-${c} 1\n`],
    [`${label} in a flow sequence`, `[a${c}b, c]\n`],
    [`${label} in a description`, `info:\n  title: t\n  description: Line one.${c}Line two.\n`],
  ];
}

const examples = [
  ...breaks('NEL', NEL),
  ...breaks('LS', LS),
  ...breaks('PS', PS),
  ['a leading byte-order mark', `${BOM}a: 1\nb: 2\n`],
  ['a byte-order mark before a comment', `${BOM}# c\na: 1\nb: 2\n`],
  ['a byte-order mark before a document marker', `${BOM}---\na: 1\nb: 2\n`],
  ['a byte-order mark before a flow mapping', `${BOM}{a: 1, b: [2]}\n`],
  ['an anchor with a dot', 'a: &Pet.schema {type: object}\nb: *Pet.schema\n'],
  ['an anchor with a colon', 'a: &ref:1 x\nb: *ref:1\n'],
  ['an anchor with a slash', 'a: &a/b x\nb: *a/b\n'],
  ['an anchor of a CJK character', 'a: &日 x\nb: *日\n'],
  ['tabs as separation (example 6.2)', '? a\n: -\tb\n  -  -\tc\n     - d\n'],
  ['a tab after a sequence dash', '-\tb\n-\tc\n'],
  ["a tab after an explicit key's colon", '? a\n:\tv\n'],
  ['a tab after the indentation of a literal scalar', 'k: |\n  \t tab\n'],
  ['completely empty flow nodes (example 7.3)', '{\n  ? foo :,\n  : bar,\n}\n'],
  ['implicit block mapping entries (example 8.18)', 'plain key: in-line value\n: # Both empty\n"quoted key":\n- entry\n'],
  ['an empty implicit key', ': v\n'],
  ['an empty key in a flow mapping', '{: v}\n'],
  ['question marks starting plain scalars in a flow sequence', '[?x, ?y]\n'],
];

// A reader's value in JSON terms, or the fact that it refused.
function read(parse, text) {
  try {
    return { value: JSON.parse(JSON.stringify(parse(text))) };
  } catch (e) {
    return { error: String(e.message).split('\n')[0] };
  }
}

const rows = examples.map(([name, yaml]) => ({
  name,
  yaml,
  js_yaml: read((t) => load(t, { json: true }), yaml),
  yaml_package: read((t) => YAML.parse(t), yaml),
}));
const out = {
  recorded_with: { 'js-yaml': version('js-yaml'), yaml: version('yaml') },
  examples: rows,
};
const here = path.dirname(fileURLToPath(import.meta.url));
writeFileSync(path.join(here, 'examples.json'), `${JSON.stringify(out, null, 1)}\n`);
