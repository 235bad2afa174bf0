// A public set of OpenAPI and Swagger example documents, pasted into the import route: every
// document imports with one request per operation (as an independent parser counts them), and
// a YAML document, with or without a leading byte-order mark, imports exactly as its JSON does,
// and so does each JSON document as YAML writers write it.
import assert from 'node:assert/strict';
import { readdirSync, readFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';

import SwaggerParser from '@apidevtools/swagger-parser';
import { dump } from 'js-yaml';
import YAML from 'yaml';

import { rpc, startTarmel } from './lib/tarmel.mjs';

const require = createRequire(import.meta.url);
const corpusDir = path.dirname(require.resolve('@readme/oas-examples/package.json'));
const METHODS = ['get', 'post', 'put', 'patch', 'delete', 'head', 'options'];
const NO_ENDPOINT = 'Không tìm thấy HTTP endpoint nào trong tài liệu OpenAPI / Swagger.';
const NOT_OPENAPI = 'Tài liệu không phải chuẩn OpenAPI 3.x hoặc Swagger 2.0 (thiếu trường `openapi`/`swagger` hoặc `paths`).';

const documents = [];
for (const version of ['2.0', '3.0', '3.1']) {
  for (const kind of ['json', 'yaml']) {
    const dir = path.join(corpusDir, version, kind);
    for (const entry of readdirSync(dir, { withFileTypes: true })) {
      if (entry.isFile() && entry.name.endsWith(`.${kind}`)) documents.push(path.join(dir, entry.name));
    }
  }
}

documents.sort();

let app;
before(async () => { app = await startTarmel(); });
after(async () => { assert.equal(await app.stop(), 0); });

// The operations of the document's paths; none when it has no paths at all (3.1 allows a
// document of webhooks only).
async function operationCount(file) {
  const api = await SwaggerParser.dereference(file);
  if (api.paths === undefined) return null;
  let n = 0;
  for (const item of Object.values(api.paths ?? {})) {
    if (item && typeof item === 'object') n += METHODS.filter((m) => item[m] && typeof item[m] === 'object').length;
  }
  return n;
}

async function importText(content) {
  const { status, json } = await rpc(app, '/rpc/import/openapi', { content, use_env_var: true });
  assert.equal(status, 200);
  return json;
}

// The new collection and environment of an answer, ids left out.
function withoutIds(answer) {
  const col = structuredClone(answer.collections.at(-1));
  delete col.id;
  for (const r of col.requests) delete r.id;
  const env = structuredClone(answer.environments.at(-1));
  delete env.id;
  return { col, env };
}

describe('every example document imports', () => {
  test('one request per operation', async () => {
    assert.ok(documents.length > 100, `found ${documents.length} documents`);
    for (const file of documents) {
      const expected = await operationCount(file);
      const answer = await importText(readFileSync(file, 'utf8'));
      const name = path.relative(corpusDir, file);
      if (expected === null) {
        assert.deepEqual(answer, { ok: false, error: NOT_OPENAPI }, name);
      } else if (expected === 0) {
        assert.deepEqual(answer, { ok: false, error: NO_ENDPOINT }, name);
      } else {
        assert.equal(answer.ok, true, `${name}: ${answer.error}`);
        assert.equal(answer.count, expected, name);
        assert.equal(answer.collections.at(-1).requests.length, expected, name);
        assert.equal('samples_cut' in answer, false, `${name}: its samples fit the import's limit`);
      }
    }
  });
});

describe('YAML and its JSON conversion', () => {
  // Imports `yamlText` with and without a leading byte-order mark (editors on Windows write
  // one) and `jsonText`: the three give the same collection and environment.
  async function assertSameImport(yamlText, jsonText, name) {
    const fromJson = await importText(jsonText);
    for (const [how, text] of [['', yamlText], [' with a byte-order mark', `\uFEFF${yamlText}`]]) {
      const fromYaml = await importText(text);
      assert.equal(fromYaml.ok, fromJson.ok, `${name}${how}: ${fromYaml.error}`);
      if (!fromYaml.ok) {
        assert.equal(fromYaml.error, fromJson.error, `${name}${how}`);
        continue;
      }
      assert.deepEqual(withoutIds(fromYaml), withoutIds(fromJson), `${name}${how}`);
    }
  }

  test('import to the same collection and environment', async () => {
    const yamlFiles = documents.filter((f) => f.endsWith('.yaml'));
    assert.ok(yamlFiles.length > 50);
    for (const file of yamlFiles) {
      const text = readFileSync(file, 'utf8');
      const asJson = JSON.stringify(YAML.parse(text, { maxAliasCount: -1 }));
      await assertSameImport(text, asJson, path.relative(corpusDir, file));
    }
  });

  // As the `yaml` package writes them, and as js-yaml does at its default width (long strings
  // folded with `>`, blank lines before more-indented ones) and with lines never folded (long
  // single-quoted and plain lines).
  const writers = [
    ['yaml', (doc) => YAML.stringify(doc)],
    ['js-yaml', (doc) => dump(doc)],
    ['js-yaml, lineWidth -1', (doc) => dump(doc, { lineWidth: -1 })],
  ];
  for (const [writer, write] of writers) {
    test(`the JSON documents written as YAML by ${writer} import as the JSON does`, async () => {
      const jsonFiles = documents.filter((f) => f.endsWith('.json'));
      assert.ok(jsonFiles.length > 50);
      for (const file of jsonFiles) {
        const text = readFileSync(file, 'utf8');
        await assertSameImport(write(JSON.parse(text)), text, path.relative(corpusDir, file));
      }
    });
  }
});
