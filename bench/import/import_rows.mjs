// Peak memory and CPU of one import per row, each on a fresh `tarmel --headless`:
//   TARMEL_EXE=path/to/tarmel node bench/import/import_rows.mjs [ROW...]
// Prints one line per row: input size, outcome, peak RSS over the process's RSS before the
// import (VmHWM − VmRSS), CPU seconds the process spent on it (user + system), answer and
// data-folder sizes. With `--peers`, also the same document read by swagger-parser
// (dereference) or js-yaml (load) in a Node process of its own (see peer_read.mjs).
import { execFileSync } from 'node:child_process';
import { readFileSync, readdirSync, statSync, writeFileSync, mkdtempSync, rmSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';

import * as docs from '../../tests/e2e/lib/import_documents.mjs';
import { request } from '../../tests/e2e/lib/records.mjs';
import { startTarget } from '../../tests/e2e/lib/target_server.mjs';
import { rpc, startTarmel } from '../../tests/e2e/lib/tarmel.mjs';
import { deepYaml, deepYamlShapes } from '../../tests/e2e/lib/yaml_shapes.mjs';

const MiB = 1 << 20;
const rows = {
  nested_anchors: { route: 'openapi', peer: 'yaml', make: () => docs.nestedAnchors({ chains: 8, depth: 120, bytes: MiB }) },
  aliased_anchors: { route: 'openapi', peer: 'yaml', make: () => docs.nestedAnchors({ chains: 8, depth: 120, bytes: MiB, aliases: 8 }) },
  tiny_operations: { route: 'openapi', peer: 'openapi', make: () => docs.tinyOperations(300_000) },
  many_tags: { route: 'openapi', peer: 'openapi', make: () => docs.manyTags(40_000) },
  flat_flow: { route: 'openapi', peer: 'yaml', make: () => docs.flatFlowSequence(40 * MiB) },
  // 8 MiB of flow brackets nested past the limit behind forms that hid them from a count made
  // before parsing, next to the same brackets in plain sight (yaml_deep_plain).
  ...Object.fromEntries(Object.keys(deepYamlShapes).map((shape) => [
    `yaml_deep_${shape}`, { route: 'openapi', peer: 'yaml', make: () => deepYaml(shape, 8 * MiB) },
  ])),
  postman_items: { route: 'collection', peer: 'json', make: () => docs.postmanItems(300_000) },
  dotenv_lines: { route: 'env', make: () => docs.dotenvLines(3_000_000) },
  // Keys made to share one value of the standard library's fixed-seed hash, next to random
  // keys of the same form (length, letters, segments); the tags are declared, one of them used.
  chosen_keys: { route: 'openapi', peer: 'openapi', make: () => docs.openapiWithKeys(docs.collidingNames(50_000)) },
  random_keys: { route: 'openapi', peer: 'openapi', make: () => docs.openapiWithKeys(docs.collidingNames(50_000, { collide: false })) },
  chosen_keys_yaml: { route: 'openapi', peer: 'yaml', make: () => docs.openapiWithKeys(docs.collidingNames(50_000), { yaml: true }) },
  random_keys_yaml: { route: 'openapi', peer: 'yaml', make: () => docs.openapiWithKeys(docs.collidingNames(50_000, { collide: false }), { yaml: true }) },
  chosen_tags: { route: 'openapi', peer: 'openapi', make: () => docs.namedTags(docs.collidingNames(40_000, { keyPrefix: docs.folderKeyPrefix }), { operations: 1 }) },
  random_tags: { route: 'openapi', peer: 'openapi', make: () => docs.namedTags(docs.collidingNames(40_000, { collide: false, keyPrefix: docs.folderKeyPrefix }), { operations: 1 }) },
  postman_chosen_keys: { route: 'collection', peer: 'json', make: () => docs.postmanWithKeys(docs.collidingNames(50_000)) },
  postman_random_keys: { route: 'collection', peer: 'json', make: () => docs.postmanWithKeys(docs.collidingNames(50_000, { collide: false })) },
  postman_chosen_folders: { route: 'collection', peer: 'json', make: () => docs.postmanFolders(docs.collidingNames(40_000, { keyPrefix: docs.folderKeyPrefix })) },
  postman_random_folders: { route: 'collection', peer: 'json', make: () => docs.postmanFolders(docs.collidingNames(40_000, { collide: false, keyPrefix: docs.folderKeyPrefix })) },
  env_chosen_keys: { route: 'env', peer: 'json', make: () => docs.environmentWithKeys(docs.collidingNames(50_000)) },
  env_random_keys: { route: 'env', peer: 'json', make: () => docs.environmentWithKeys(docs.collidingNames(50_000, { collide: false })) },
  // 100 operations whose samples walk 10,000 values to empty parts behind a 64 KiB reference
  // name, next to the same document with a one-byte name (padded to the same size).
  sample_fanout: { route: 'openapi', peer: 'openapi', make: () => docs.sampleFanout() },
  sample_fanout_control: {
    route: 'openapi', peer: 'openapi',
    make: () => docs.sampleFanout({ nameBytes: 1, padBytes: docs.sampleFanout().length - docs.sampleFanout({ nameBytes: 1 }).length }),
  },
  // The same fan-out under 3,000 operations: past the walk's allowance the later samples are cut.
  sample_fanout_wide: { route: 'openapi', peer: 'openapi', make: () => docs.sampleFanout({ operations: 3000 }) },
  // Parts written once and shared by many items or operations, each beside a control of the
  // same size that writes the long text where nothing shares it.
  postman_shared_auth: { route: 'collection', peer: 'json', make: () => docs.postmanInheritedAuth() },
  postman_shared_auth_control: { route: 'collection', peer: 'json', make: () => docs.postmanInheritedAuth({ control: true }) },
  postman_repeated_folders: { route: 'collection', peer: 'json', make: () => docs.postmanRepeatedFolders() },
  postman_repeated_folders_control: { route: 'collection', peer: 'json', make: () => docs.postmanRepeatedFolders({ control: true }) },
  openapi_shared_media: { route: 'openapi', peer: 'openapi', make: () => docs.openapiSharedMediaType() },
  openapi_shared_media_control: { route: 'openapi', peer: 'openapi', make: () => docs.openapiSharedMediaType({ control: true }) },
  openapi_shared_in: { route: 'openapi', peer: 'openapi', make: () => docs.openapiSharedParameterIn() },
  openapi_shared_in_control: { route: 'openapi', peer: 'openapi', make: () => docs.openapiSharedParameterIn({ control: true }) },
  openapi_scheme_chains: { route: 'openapi', peer: 'openapi', make: () => docs.openapiSchemeChains() },
  openapi_scheme_chains_control: { route: 'openapi', peer: 'openapi', make: () => docs.openapiSchemeChains({ control: true }) },
  openapi_shared_example: { route: 'openapi', peer: 'openapi', make: () => docs.openapiSharedExample({ elements: 2_000_000 }) },
  openapi_shared_example_control: { route: 'openapi', peer: 'openapi', make: () => docs.openapiSharedExample({ elements: 2_000_000, control: true }) },
  // A 2 MB command nesting 10^6 values in 120 arrays, and the same values one level deep.
  curl_nested_body: { route: 'curl', make: () => docs.curlNestedBody() },
  curl_flat_body: { route: 'curl', make: () => docs.curlNestedBody({ depth: 1 }) },
  // /rpc/preview of 50,000 placeholders after a 400,000-line dotenv import, and of a URL of
  // the same length without one (the figures are the preview's alone).
  preview_placeholders: { route: 'preview', make: () => docs.placeholderUrl() },
  preview_control: { route: 'preview', make: () => docs.placeholderUrl({ control: true }) },
};

const args = process.argv.slice(2);
const peers = args.includes('--peers');
const chosen = args.filter((a) => !a.startsWith('--'));
const names = chosen.length ? chosen : Object.keys(rows);

const status = (pid) => readFileSync(`/proc/${pid}/status`, 'utf8');
const kib = (pid, field) => Number(new RegExp(`${field}:\\s+(\\d+)`).exec(status(pid))[1]);
const cpuSeconds = (pid) => {
  const fields = readFileSync(`/proc/${pid}/stat`, 'utf8').split(') ')[1].split(' ');
  return (Number(fields[11]) + Number(fields[12])) / 100;  // utime, stime in ticks of 10 ms
};
const folderBytes = (dir) => {
  let n = 0;
  for (const sub of ['collections', 'environments']) {
    try {
      for (const f of readdirSync(path.join(dir, sub))) n += statSync(path.join(dir, sub, f)).size;
    } catch { /* no folder yet */ }
  }
  return n;
};

async function importRow(row, text) {
  const app = await startTarmel();
  const target = await startTarget();
  try {
    target.routes['/doc'] = (seen, res) => { res.writeHead(200); res.end(text); };
    if (row.route === 'preview') {
      const made = await rpc(app, '/rpc/import/env', { content: docs.dotenvVariables(400_000), pick_file: false, name: 'e' }, { waitMs: 3_600_000 });
      if (!made.json.ok) throw new Error(made.json.error);
    }
    writeFileSync(`/proc/${app.proc.pid}/clear_refs`, '5');  // the peak starts again from here
    const before = { rss: kib(app.proc.pid, 'VmRSS'), cpu: cpuSeconds(app.proc.pid), disk: folderBytes(app.dir) };
    const [route, body] = {
      openapi: ['/rpc/import/openapi', { url: target.url('/doc') }],
      collection: ['/rpc/import/collection', { content: text, pick_file: false }],
      env: ['/rpc/import/env', { content: text, pick_file: false, name: 'e' }],
      curl: ['/rpc/curl/parse', { curl: text }],
      preview: ['/rpc/preview', { request: request({ url: text }) }],
    }[row.route];
    const { json, raw } = await rpc(app, route, body, { waitMs: 3_600_000 });
    return {
      ok: json.ok ?? true, error: json.error,
      peak_mib: (kib(app.proc.pid, 'VmHWM') - before.rss) / 1024,
      cpu_s: cpuSeconds(app.proc.pid) - before.cpu,
      answer_mb: raw.body.length / 1e6,
      disk_mb: (folderBytes(app.dir) - before.disk) / 1e6,
    };
  } finally {
    await target.close();
    await app.stop();
  }
}

function peerRow(kind, text) {
  const dir = mkdtempSync(path.join(os.tmpdir(), 'import-peer-'));
  try {
    const file = path.join(dir, kind === 'yaml' ? 'doc.yaml' : 'doc.json');
    writeFileSync(file, text);
    const out = execFileSync(process.execPath, [new URL('./peer_read.mjs', import.meta.url).pathname, kind, file],
      { encoding: 'utf8', maxBuffer: 1 << 20 });
    return JSON.parse(out);
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
}

for (const name of names) {
  const row = rows[name];
  const text = row.make();
  const result = await importRow(row, text);
  const line = { row: name, input_mb: Buffer.byteLength(text) / 1e6, ...result };
  if (peers && row.peer) line.peer = peerRow(row.peer, text);
  console.log(JSON.stringify(line));
}
