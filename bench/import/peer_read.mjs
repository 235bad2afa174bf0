// One document read by a common JavaScript reader, in a process of its own:
//   node bench/import/peer_read.mjs openapi|yaml|json FILE
// openapi: swagger-parser's dereference (read, parse, resolve every $ref); yaml: js-yaml's
// load; json: JSON.parse. Prints the outcome, the peak RSS over the process's RSS before the
// read, and the CPU seconds of the read.
import { readFileSync } from 'node:fs';

const [kind, file] = process.argv.slice(2);
const rssBefore = process.memoryUsage().rss;
const cpuBefore = process.cpuUsage();
let ok = true;
let error;
try {
  if (kind === 'openapi') {
    const { default: SwaggerParser } = await import('@apidevtools/swagger-parser');
    await SwaggerParser.dereference(file);
  } else if (kind === 'yaml') {
    const yaml = await import('js-yaml');
    yaml.load(readFileSync(file, 'utf8'));
  } else {
    JSON.parse(readFileSync(file, 'utf8'));
  }
} catch (e) {
  ok = false;
  error = String(e.message).slice(0, 120);
}
const cpu = process.cpuUsage(cpuBefore);
const peakMib = (process.resourceUsage().maxRSS * 1024 - rssBefore) / (1 << 20);
console.log(JSON.stringify({ kind, ok, error, peak_mib: peakMib, cpu_s: (cpu.user + cpu.system) / 1e6 }));
