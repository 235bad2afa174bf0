// Reducing a request that a local server read to what two clients must agree on: method,
// path, decoded query pairs, headers (names lower-cased, sorted, client-specific ones left
// out) and the body read by its media type (form pairs, JSON value, multipart parts, bytes).
import { execFile } from 'node:child_process';

// Headers every client sets its own way; everything else must match.
const OWN_HEADERS = new Set(['user-agent', 'accept', 'accept-encoding', 'accept-language', 'sec-fetch-mode', 'connection', 'host', 'content-length', 'expect']);

function mediaType(value) {
  return (value ?? '').split(';')[0].trim().toLowerCase();
}

function formPairs(text) {
  return [...new URLSearchParams(text)];
}

// Parts of a multipart body: name, file name and bytes (as text), in order.
export function multipartParts(body, contentType) {
  const m = /boundary=("?)([^";]+)\1/i.exec(contentType ?? '');
  if (!m) return null;
  const delimiter = Buffer.from('--' + m[2]);
  const parts = [];
  let pos = body.indexOf(delimiter);
  while (pos >= 0) {
    const start = pos + delimiter.length;
    if (body.subarray(start, start + 2).toString() === '--') break;
    const next = body.indexOf(delimiter, start);
    if (next < 0) break;
    const chunk = body.subarray(start + 2, next - 2);  // CRLF after the delimiter, CRLF before the next
    const split = chunk.indexOf('\r\n\r\n');
    const head = chunk.subarray(0, split).toString('utf8');
    const disposition = /content-disposition:([^\r\n]*)/i.exec(head)?.[1] ?? '';
    parts.push({
      name: /\bname="([^"]*)"/.exec(disposition)?.[1] ?? null,
      filename: /\bfilename="([^"]*)"/.exec(disposition)?.[1] ?? null,
      data: chunk.subarray(split + 4).toString('utf8'),
    });
    pos = next;
  }
  return parts;
}

export function normalize(seen) {
  const headers = [];
  let contentType;
  for (let i = 0; i < seen.rawHeaders.length; i += 2) {
    const name = seen.rawHeaders[i].toLowerCase();
    const value = seen.rawHeaders[i + 1];
    if (name === 'content-type') contentType = value;
    if (OWN_HEADERS.has(name)) continue;
    // The boundary and a charset parameter are each client's own spelling.
    headers.push([name, name === 'content-type' ? mediaType(value) : value]);
  }
  headers.sort((a, b) => (a[0] + '\n' + a[1]).localeCompare(b[0] + '\n' + b[1]));
  const type = mediaType(contentType);
  let body;
  if (type === 'application/x-www-form-urlencoded') body = { form: formPairs(seen.body.toString('utf8')) };
  else if (type.includes('json') && seen.body.length) {
    try { body = { json: JSON.parse(seen.body.toString('utf8')) }; } catch { body = { text: seen.body.toString('utf8') }; }
  } else if (type === 'multipart/form-data') body = { parts: multipartParts(seen.body, contentType) };
  else body = { text: seen.body.toString('utf8') };
  const q = seen.url.indexOf('?');
  return {
    method: seen.method,
    path: q < 0 ? seen.url : seen.url.slice(0, q),
    query: q < 0 ? [] : formPairs(seen.url.slice(q + 1)),
    headers,
    body,
  };
}

// Runs a program; resolves with { code, stdout, stderr } (never rejects on a non-zero exit).
export function run(file, args, { input, timeout = 60000, env, cwd } = {}) {
  return new Promise((resolve, reject) => {
    const child = execFile(file, args, { timeout, env: env ?? process.env, cwd, maxBuffer: 64 << 20 }, (err, stdout, stderr) => {
      if (err && typeof err.code !== 'number' && !err.killed) return reject(err);
      resolve({ code: err ? (err.killed ? 'killed' : err.code) : 0, stdout, stderr });
    });
    if (input !== undefined) child.stdin.end(input);
  });
}
