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
