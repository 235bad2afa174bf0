// The peer of the cURL parse benchmarks: npm curlconverter turning the same commands into its
// request object (toJsonObject), in this one Node process. Reads the files bench_convert wrote
// with TARMEL_BENCH_DUMP=<dir> (curl-<kind>-<kb>.txt); one warm-up call, then the median of
// RUNS calls (wall time; the process does nothing else).
// curlconverter's Node build hands the whole command to the native tree-sitter parser, which
// refuses an input of 32 KiB or more unless it is given a buffer size; the buffer size is
// added here, and nothing else is changed.
import fs from 'node:fs';
import path from 'node:path';
import Parser from 'tree-sitter';

const parse = Parser.prototype.parse;
Parser.prototype.parse = function parseWithRoom(input, oldTree, options) {
  return parse.call(this, input, oldTree, { bufferSize: Buffer.byteLength(input) + 1024, ...options });
};
const { toJsonObject } = await import('curlconverter');

const dir = process.argv[2];
const runs = Number(process.env.RUNS || 5);
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const files = fs.readdirSync(dir).filter((f) => /^curl-[a-z]+-\d+\.txt$/.test(f));
const key = (f) => { const [, kind, kb] = /^curl-([a-z]+)-(\d+)/.exec(f); return [['json', 'form', 'text', 'multipart'].indexOf(kind), Number(kb)]; };
files.sort((a, b) => { const [ka, sa] = key(a); const [kb, sb] = key(b); return ka - kb || sa - sb; });
for (const f of files) {
  const text = fs.readFileSync(path.join(dir, f), 'utf8');
  toJsonObject(text);
  const ms = [];
  for (let i = 0; i < runs; i++) {
    const t0 = process.hrtime.bigint();
    const out = toJsonObject(text);
    ms.push(Number(process.hrtime.bigint() - t0) / 1e6);
    if (!out.url) throw new Error(`${f}: no URL`);
  }
  console.log(`curlconverter ${f.replace(/\.txt$/, '').padEnd(20)} ${median(ms).toFixed(1)} ms`);
}
