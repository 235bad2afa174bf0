// Documents that make an import spend what a document controls: aliases and anchors, many
// tiny records, many folders, long flat flow sequences. Shared by the e2e bounds and the
// import benchmark, each sized by its caller.

const head = 'openapi: 3.0.0\ninfo: {title: t}\n';

// `chains` chains of `depth` nested anchored mappings, each chain holding one string of
// `bytes` bytes at its bottom; each chain then referred to `aliases` times.
export function nestedAnchors({ chains, depth, bytes, aliases = 0 }) {
  const out = [head, 'paths:\n'];
  for (let c = 0; c < chains; ++c) {
    out.push(`  /p${c}:\n    get:\n      x-chain:`);
    let indent = '        ';
    for (let d = 0; d < depth; ++d) {
      out.push(` &c${c}_${d}\n${indent}n:`);
      indent += '  ';
    }
    out.push(` &c${c}_leaf ${'s'.repeat(bytes)}\n`);
  }
  if (aliases > 0) {
    out.push('x-refs:\n');
    for (let c = 0; c < chains; ++c) out.push(`  - [${Array(aliases).fill(`*c${c}_0`).join(', ')}]\n`);
  }
  return out.join('');
}

// `count` operations with nothing of their own, each on its own path in one folder.
export function tinyOperations(count) {
  const parts = [];
  for (let i = 0; i < count; ++i) parts.push(`"/p/${i.toString(36)}":{"get":{}}`);
  return `{"openapi":"3.0.0","info":{"title":"t"},"paths":{${parts.join(',')}}}`;
}

// `count` operations, each in a tag of its own that the document also declares.
export function manyTags(count) {
  const tags = [];
  const parts = [];
  for (let i = 0; i < count; ++i) {
    const t = i.toString(36);
    tags.push(`{"name":"${t}"}`);
    parts.push(`"/${t}":{"get":{"tags":["${t}"]}}`);
  }
  return `{"openapi":"3.0.0","info":{"title":"t"},"tags":[${tags.join(',')}],"paths":{${parts.join(',')}}}`;
}

// A Postman collection of `count` requests, each an address only.
export function postmanItems(count) {
  const items = Array(count).fill('{"name":"r","request":"h"}');
  return `{"info":{"name":"p","schema":"https://schema.getpostman.com/json/collection/v2.1.0/collection.json"},"item":[${items.join(',')}]}`;
}

// `count` lines of dotenv text, each a variable.
export function dotenvLines(count) {
  return 'a=b\n'.repeat(count);
}

// A valid document whose extension member is one flow sequence of `bytes` bytes.
export function flatFlowSequence(bytes) {
  const n = Math.floor(bytes / 2);
  return `${head}paths: {/p: {get: {}}}\nx-list: [${'1,'.repeat(n - 1)}1]\n`;
}

// Names that all share one value of the standard library's fixed-seed string hash
// (libstdc++'s `std::hash`, MurmurHash2 with seed 0xc70f6907), as a document can choose them:
// each 8-byte step of that hash can be inverted, so from any state `ways` different 16-byte
// segments are found that reach one next state, and four such segments give ways^4 names of
// one hash. `keyPrefix(length)` is what the table puts before the name in the text it hashes
// (a folder key is "length:name"); with `collide` false the names have the same form (length,
// letters, segments) but random values. Every name is printable ASCII without `"`, `\` or
// `/`, so it can stand in JSON, in YAML double quotes and as a folder name.
export function collidingNames(count, { collide = true, keyPrefix = () => '', seed = 55 } = {}) {
  const M = (1n << 64n) - 1n;
  const MUL = 0xc6a4a7935bd1e995n;
  let INV = MUL;
  for (let i = 0; i < 6; ++i) INV = (INV * (2n - MUL * INV)) & M;
  const mix = (v) => v ^ (v >> 47n);
  const step = (m) => (mix((m * MUL) & M) * MUL) & M;
  const unstep = (d) => (mix((d * INV) & M) * INV) & M;
  const word = (text) => { let v = 0n; for (let i = 7; i >= 0; --i) v = (v << 8n) | BigInt(text.charCodeAt(i)); return v; };
  const text = (v) => { let s = ''; for (let i = 0; i < 8; ++i) s += String.fromCharCode(Number((v >> BigInt(8 * i)) & 0xffn)); return s; };
  const usable = (v) => {
    for (let i = 0; i < 8; ++i) {
      const c = Number((v >> BigInt(8 * i)) & 0xffn);
      if (c < 0x21 || c > 0x7e || c === 0x22 || c === 0x5c || c === 0x2f) return false;
    }
    return true;
  };
  let state = seed >>> 0 || 1;
  const random = () => { state ^= state << 13; state >>>= 0; state ^= state >>> 17; state ^= state << 5; state >>>= 0; return state; };
  const letters = (n) => { let s = ''; for (let i = 0; i < n; ++i) s += String.fromCharCode(97 + (random() % 26)); return s; };

  const segments = 4;
  const ways = Math.ceil(count ** (1 / segments));
  let pad = 0;
  while ((keyPrefix(pad + 16 * segments).length + pad) % 8 !== 0) ++pad;
  const length = pad + 16 * segments;
  const head = keyPrefix(length) + 'p'.repeat(pad);
  let h = 0xc70f6907n ^ ((BigInt(head.length + 16 * segments) * MUL) & M);
  for (let i = 0; i < head.length; i += 8) h = ((h ^ step(word(head.slice(i, i + 8)))) * MUL) & M;

  const choices = [];
  for (let s = 0; s < segments; ++s) {
    const options = [];
    if (!collide) {
      while (options.length < ways) options.push(letters(16));
    } else {
      const a1 = letters(8);
      const a2 = letters(8);
      const next = ((((h ^ step(word(a1))) * MUL) & M ^ step(word(a2))) * MUL) & M;
      options.push(a1 + a2);
      const firsts = new Set([a1]);
      while (options.length < ways) {
        const b1 = letters(8);
        if (firsts.has(b1)) continue;
        const b2 = unstep(((next * INV) & M) ^ (((h ^ step(word(b1))) * MUL) & M));
        if (!usable(b2)) continue;
        firsts.add(b1);
        options.push(b1 + text(b2));
      }
      h = next;
    }
    choices.push(options);
  }
  const names = [];
  for (let n = 0; n < count; ++n) {
    let name = 'p'.repeat(pad);
    for (let s = 0, rest = n; s < segments; ++s, rest = Math.floor(rest / ways)) name += choices[s][rest % ways];
    names.push(name);
  }
  return names;
}

// A folder's key in the tables that find folders: each segment's length, ":" and the segment.
export const folderKeyPrefix = (length) => `${length}:`;

// A valid OpenAPI document whose extension member is one object with the given member names.
export function openapiWithKeys(names, { yaml = false } = {}) {
  if (!yaml) {
    const members = names.map((n) => `"${n}":0`).join(',');
    return `{"openapi":"3.0.0","info":{"title":"t"},"paths":{"/p":{"get":{}}},"x-keys":{${members}}}`;
  }
  return `${head}paths: {/p: {get: {}}}\nx-keys:\n${names.map((n) => `  "${n}": 0\n`).join('')}`;
}

// A Postman collection of one request whose extension member is one object with the names,
// and one of folders with the names (each empty).
export function postmanWithKeys(names) {
  const members = names.map((n) => `"${n}":0`).join(',');
  return `{"info":{"name":"p"},"x-keys":{${members}},"item":[{"name":"r","request":"h"}]}`;
}
export function postmanFolders(names) {
  const items = names.map((n) => `{"name":"${n}","item":[]}`).join(',');
  return `{"info":{"name":"p"},"item":[${items}]}`;
}

// A Postman environment of one variable whose extension member is one object with the names.
export function environmentWithKeys(names) {
  const members = names.map((n) => `"${n}":0`).join(',');
  return `{"name":"e","x-keys":{${members}},"values":[{"key":"a","value":"b"}]}`;
}

// The tags named, each declared by the document; the first `operations` of them each hold one
// operation of their own.
export function namedTags(names, { operations = names.length } = {}) {
  const tags = names.map((n) => `{"name":"${n}"}`).join(',');
  const parts = names.slice(0, operations).map((n, i) => `"/${i.toString(36)}":{"get":{"tags":["${n}"]}}`).join(',');
  return `{"openapi":"3.0.0","info":{"title":"t"},"tags":[${tags}],"paths":{${parts}}}`;
}

// `operations` operations whose bodies refer to one schema that fans out through `allOf`
// lists of references, two levels of `fanout` each, to one reference whose name is
// `nameBytes` long, to a schema of empty parts: each sample is "" after walking fanout^2
// values, and the long name stands in the document twice. `padBytes` of ignored text make a
// control as long as the document it is compared with.
export function sampleFanout({ operations = 100, nameBytes = 64 * 1024, fanout = 100, padBytes = 0 } = {}) {
  const last = 'N'.repeat(nameBytes);
  const ref = (name) => ({ $ref: `#/components/schemas/${name}` });
  const schemas = {
    L0: { allOf: Array(fanout).fill(ref('L1')) },
    L1: { allOf: Array(fanout).fill(ref('L2')) },
    L2: { allOf: [ref(last)] },
    [last]: { allOf: [{}, {}] },
  };
  const paths = {};
  const body = { requestBody: { content: { 'application/json': { schema: ref('L0') } } } };
  for (let i = 0; i < operations; ++i) paths[`/p${i}`] = { post: body };
  return JSON.stringify({ openapi: '3.0.0', info: { title: 't' }, 'x-pad': 'p'.repeat(padBytes), components: { schemas }, paths });
}

// Parts a document writes once and many items or operations share, each beside a control of
// the same size (`control`) that writes the long text where nothing shares it (an ignored
// `x-pad` member) or shares a short one. Shared by the e2e cost rows and the benchmark.
const MiB = 1 << 20;
const longAndPad = (bytes, control, fill) => {
  const long = fill.repeat(bytes);
  return control ? [fill, long.slice(1)] : [long, ''];
};

// A Postman collection whose bearer token (`bytes` long) every one of `items` empty items
// inherits; one request at the end.
export function postmanInheritedAuth({ bytes = MiB, items = 20_000, control = false } = {}) {
  const [token, pad] = longAndPad(bytes, control, 't');
  return `{"info":{"name":"p"},"x-pad":"${pad}","auth":{"type":"bearer","bearer":[{"key":"token","value":"${token}"}]},` +
    `"item":[${'{},'.repeat(items)}{"name":"r","request":"h"}]}`;
}

// A Postman folder whose name is `bytes` long holding `repeats` folders of one name.
export function postmanRepeatedFolders({ bytes = MiB, repeats = 20_000, control = false } = {}) {
  const [name, pad] = longAndPad(bytes, control, 'n');
  return `{"info":{"name":"p"},"x-pad":"${pad}","item":[{"name":"${name}","item":[` +
    `${'{"name":"a","item":[]},'.repeat(repeats)}{"name":"r","request":"h"}]}]}`;
}

function openapiShared(operations, operation, components, pad) {
  const paths = [];
  for (let i = 0; i < operations; ++i) paths.push(`"/p${i}":${operation}`);
  return `{"openapi":"3.0.0","info":{"title":"t"},"x-pad":"${pad}","components":${components},"paths":{${paths.join(',')}}}`;
}

// `operations` operations sharing one request body whose JSON media type is `bytes` long.
export function openapiSharedMediaType({ bytes = MiB, operations = 3000, control = false } = {}) {
  const [tail, pad] = longAndPad(bytes, control, 'x');
  return openapiShared(operations, '{"post":{"requestBody":{"$ref":"#/components/requestBodies/B"}}}',
    `{"requestBodies":{"B":{"content":{"application/json; x=${tail}":{"schema":{"type":"object"}}}}}}`, pad);
}

// `operations` operations sharing one parameter whose location (`in`) is `bytes` long, each
// beside a parameter of its own.
export function openapiSharedParameterIn({ bytes = MiB, operations = 3000, control = false } = {}) {
  const [location, pad] = longAndPad(bytes, control, 'x');
  return openapiShared(operations, '{"get":{"parameters":[{"$ref":"#/components/parameters/P"},{"name":"own","in":"query"}]}}',
    `{"parameters":{"P":{"name":"q","in":"${location}"}}}`, pad);
}

// `schemes` security schemes, each a reference to the head of a chain of eight references
// whose names are `bytes` long together; one operation uses the first scheme.
export function openapiSchemeChains({ bytes = 2 * MiB, schemes = 3000, control = false } = {}) {
  const hop = Math.floor(bytes / 14);
  const name = (k) => (control ? `n${k}` : `${'n'.repeat(hop)}${k}`);
  const chain = ['"c0":{"$ref":"#/x-chain/' + name(1) + '"}'];
  for (let k = 1; k < 7; ++k) chain.push(`"${name(k)}":{"$ref":"#/x-chain/${name(k + 1)}"}`);
  chain.push(`"${name(7)}":{"type":"http","scheme":"bearer"}`);
  const list = [];
  for (let i = 0; i < schemes; ++i) list.push(`"s${i}":{"$ref":"#/x-chain/c0"}`);
  const doc = (pad) => `{"openapi":"3.0.0","info":{"title":"t"},"x-pad":"${pad}","x-chain":{${chain.join(',')}},` +
    `"components":{"securitySchemes":{${list.join(',')}}},"paths":{"/p":{"get":{"security":[{"s0":[]}]}}}}`;
  return control ? doc('p'.repeat(openapiSchemeChains({ bytes, schemes }).length - doc('').length)) : doc('');
}

// A Swagger 2.0 document whose own `consumes` list holds `entries` media types of no form
// (1 MB), read by each of `operations` operations with a form field and no list of its own.
export function swaggerDocumentConsumes({ entries = 60_000, operations = 3000, control = false } = {}) {
  const consumes = control ? ['"application/json"'] : Array(entries).fill('"application/json"');
  const paths = [];
  for (let i = 0; i < operations; ++i) {
    paths.push(`"/p${i}":{"post":{"parameters":[{"name":"f","in":"formData","type":"string"}]}}`);
  }
  const doc = (pad) => `{"swagger":"2.0","info":{"title":"t"},"x-pad":"${pad}","consumes":[${consumes.join(',')}],` +
    `"paths":{${paths.join(',')}}}`;
  return control ? doc('p'.repeat(swaggerDocumentConsumes({ entries, operations }).length - doc('').length)) : doc('');
}

// `paths` paths that are one reference to a path item whose seven operations each hold a
// `bytes` long text that gives nothing: three first tags of slashes (no folder), two
// summaries of blanks (no name), two operationIds of blanks before one letter.
export function openapiSharedOperationTexts({ bytes = MiB, paths = 500, control = false } = {}) {
  const parts = ['/', '/', '/', ' ', ' ', ' ', ' '].map((fill) => longAndPad(bytes, control, fill));
  const members = ['"tags":["%"]', '"tags":["%"]', '"tags":["%"]', '"summary":"%"', '"summary":"%"',
    '"operationId":"%x"', '"operationId":"%x"'];
  const item = ['get', 'post', 'put', 'patch', 'delete', 'head', 'options']
    .map((method, k) => `"${method}":{${members[k].replace('%', parts[k][0])}}`);
  const list = [];
  for (let i = 0; i < paths; ++i) list.push(`"/p${i}":{"$ref":"#/x-item"}`);
  return `{"openapi":"3.0.0","info":{"title":"t"},"x-pad":"${parts.map(([, pad]) => pad).join('')}",` +
    `"x-item":{${item.join(',')}},"paths":{${list.join(',')}}}`;
}

// `operations` operations whose body schema is one shared schema with an example of
// `elements` values (the control's operations use a schema without one).
export function openapiSharedExample({ elements = 1_000_000, operations = 3000, control = false } = {}) {
  const example = `[${'0,'.repeat(elements - 1)}0]`;
  const used = control ? 'Sml' : 'Big';
  return openapiShared(operations,
    `{"post":{"requestBody":{"content":{"application/json":{"schema":{"$ref":"#/components/schemas/${used}"}}}}}}`,
    `{"schemas":{"Big":{"type":"array","example":${example}},"Sml":{"type":"array"}}}`, '');
}

// A cURL command whose -d body nests `values` numbers in `depth` arrays.
export function curlNestedBody({ values = 1_000_000, depth = 120 } = {}) {
  return `curl -d '${'['.repeat(depth)}${'1,'.repeat(values - 1)}1${']'.repeat(depth)}' http://h`;
}

// dotenv text of `count` distinct variables, `v0`…; and a URL of `placeholders` of them
// (spread over the list), or of the same length without a placeholder.
export function dotenvVariables(count) {
  const lines = [];
  for (let i = 0; i < count; ++i) lines.push(`v${i}=x`);
  return `${lines.join('\n')}\n`;
}
export function placeholderUrl({ placeholders = 50_000, variables = 400_000, control = false } = {}) {
  const parts = [];
  const step = Math.floor(variables / placeholders);
  for (let i = 0; i < placeholders; ++i) parts.push(`{{v${variables - 1 - i * step}}}`);
  const text = parts.join('');
  return `http://h/${control ? 'x'.repeat(text.length) : text}`;
}
