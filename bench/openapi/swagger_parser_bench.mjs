// Dereferences one document with @apidevtools/swagger-parser several times and prints the
// time of each run and the process's peak resident memory.
//   node bench/openapi/swagger_parser_bench.mjs FILE [RUNS]
import { statSync } from 'node:fs';

import SwaggerParser from '@apidevtools/swagger-parser';

const [file, runsText] = process.argv.slice(2);
const runs = Number(runsText ?? 5);
const ms = [];
let ops = 0;
for (let i = 0; i < runs; i++) {
  const t0 = performance.now();
  const api = await SwaggerParser.dereference(file);
  ms.push(performance.now() - t0);
  ops = 0;
  for (const item of Object.values(api.paths ?? {})) {
    ops += ['get', 'post', 'put', 'patch', 'delete', 'head', 'options'].filter((m) => item?.[m]).length;
  }
}
ms.sort((a, b) => a - b);
const docMb = statSync(file).size / 1048576;
const peakMb = process.resourceUsage().maxRSS / 1024;
console.log(`${file}: ${docMb.toFixed(2)} MiB, ${ops} operations; min ${ms[0].toFixed(1)} ms, ` +
  `median ${ms[Math.floor(ms.length / 2)].toFixed(1)} ms; peak RSS ${peakMb.toFixed(1)} MiB (${(peakMb / docMb).toFixed(1)}x)`);
