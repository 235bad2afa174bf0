// The same exports through npm postman-collection: JSON.parse, load into the SDK's
// Collection, serialise back (toJSON + JSON.stringify). Reads the files bench_transfer
// wrote with TARMEL_BENCH_DUMP=<dir>; prints one line per size (median of the runs).
"use strict";
const fs = require("fs");
const path = require("path");
const { Collection } = require("postman-collection");

const dir = process.argv[2];
const sizes = (process.env.SIZES || "500,5000,50000").split(",").map(Number);
const runs = Number(process.env.RUNS || 7);
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

for (const n of sizes) {
  const text = fs.readFileSync(path.join(dir, `postman-${n}.json`), "utf8");
  const load = [];
  const save = [];
  let count = 0;
  for (let i = 0; i < runs; i++) {
    let t = process.hrtime.bigint();
    const c = new Collection(JSON.parse(text));
    load.push(Number(process.hrtime.bigint() - t) / 1e6);
    t = process.hrtime.bigint();
    const out = JSON.stringify(c.toJSON(), null, 2);
    save.push(Number(process.hrtime.bigint() - t) / 1e6);
    count = 0;
    c.forEachItem(() => { count++; });
    if (!out.length) throw new Error("empty");
  }
  console.log(`sdk n=${n} requests=${count} bytes=${text.length} load_ms=${median(load).toFixed(1)} serialise_ms=${median(save).toFixed(1)}`);
}
