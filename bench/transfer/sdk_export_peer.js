// The peer of the export route: npm postman-collection with one exported collection. Reads
// the file named on the command line RUNS times: JSON.parse + new Collection (load), then
// toJSON + JSON.stringify indented (serialise, the SDK's own export). Prints one line with
// the medians of the CPU time (process.cpuUsage, user + system) and wall time of each step.
"use strict";
const fs = require("fs");
const { Collection } = require("postman-collection");

const file = process.argv[2];
const runs = Number(process.env.RUNS || 5);
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const text = fs.readFileSync(file, "utf8");

function timed(step) {
  const c0 = process.cpuUsage();
  const t0 = process.hrtime.bigint();
  const out = step();
  const c = process.cpuUsage(c0);
  return { out, cpu: (c.user + c.system) / 1000, wall: Number(process.hrtime.bigint() - t0) / 1e6 };
}

const load = [];
const save = [];
let requests = 0;
for (let i = 0; i < runs; i++) {
  const l = timed(() => new Collection(JSON.parse(text)));
  const s = timed(() => JSON.stringify(l.out.toJSON(), null, 2));
  if (!s.out.length) throw new Error("empty");
  requests = 0;
  l.out.forEachItem(() => { requests++; });
  load.push(l);
  save.push(s);
}
const m = (xs, k) => median(xs.map((x) => x[k])).toFixed(1);
console.log(JSON.stringify({ requests, load_cpu: +m(load, "cpu"), load_wall: +m(load, "wall"), serialise_cpu: +m(save, "cpu"), serialise_wall: +m(save, "wall") }));
