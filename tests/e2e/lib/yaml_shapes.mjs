// OpenAPI documents in YAML whose flow collections nest far past the reader's limit, behind
// forms that once hid the brackets from a count made before parsing, and the same brackets in
// plain sight as their control. Each is `bytes` long.
const head = 'openapi: 3.0.0\ninfo: {title: t}\npaths: {}\n';

export const deepYamlShapes = {
  plain: 'x: ',
  // A block scalar of a compact mapping in a sequence entry before them.
  block_scalar: 'x:\n- a: |\n    t\n  b: ',
  // An anchor followed by a comma.
  anchor_comma: 'x: [&a,',
  // A tag followed by a bracket (not YAML: refused where the tag ends).
  tag: 'x: !t',
  // A continuation line that starts with a quote.
  quote_line: 'x: a\n  "b\ny: ',
};

export const deepYaml = (shape, bytes) => {
  const prefix = deepYamlShapes[shape];
  return head + prefix + '['.repeat(bytes - head.length - prefix.length);
};
