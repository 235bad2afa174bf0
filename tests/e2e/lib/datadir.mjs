// Reading the data directory the way a user would see it.
import { readdirSync, readFileSync, existsSync } from 'node:fs';
import path from 'node:path';

function readJson(file) {
  return JSON.parse(readFileSync(file, 'utf8'));
}

// Every record file of a folder, by the record's id: { id: { file, json, writeSeq } }, `json`
// being the record (the file's last member, its place in the write order, is `writeSeq`).
export function recordFiles(dir, folder) {
  const out = {};
  const full = path.join(dir, folder);
  if (!existsSync(full)) return out;
  for (const name of readdirSync(full)) {
    if (!name.endsWith('.json')) continue;
    const { write_seq: writeSeq, ...json } = readJson(path.join(full, name));
    out[json.id] = { file: name, json, writeSeq };
  }
  return out;
}

export const collectionFiles = (dir) => recordFiles(dir, 'collections');
export const environmentFiles = (dir) => recordFiles(dir, 'environments');
export const historyFile = (dir) => readJson(path.join(dir, 'history.json'));
export const workspaceFile = (dir) => readJson(path.join(dir, 'workspace.json'));

// A variable row that the editing form keeps at the end and files never hold.
export const isBlankVar = (v) => v.key.trim() === '' && v.value.trim() === '';

// An environment as its file holds it: the answer's form without blank rows.
export function storedEnvironment(env) {
  return { ...env, variables: env.variables.filter((v) => !isBlankVar(v)) };
}
