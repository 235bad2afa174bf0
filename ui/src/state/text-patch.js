// The change from one text to another as one span replaced: where the two first differ, and
// where they agree again counted from the end. Offsets and lengths are in UTF-8 bytes, as the
// back end holds the older text; a surrogate pair is never split. Texts of megabytes are
// compared a block at a time (a string compare), not a character at a time.

/** @param {number} c */
const isHigh = (c) => c >= 0xd800 && c <= 0xdbff;
/** @param {number} c */
const isLow = (c) => c >= 0xdc00 && c <= 0xdfff;

/**
 * The UTF-8 length of text.slice(from, to) (a lone surrogate goes out as U+FFFD, 3 bytes).
 * @param {string} text
 * @param {number} from
 * @param {number} to
 * @returns {number}
 */
function utf8Length(text, from, to) {
  const wide = text.slice(from, to).replace(/[\x00-\x7f]+/g, "");
  let n = to - from - wide.length;
  for (let i = 0; i < wide.length; i++) {
    const c = wide.charCodeAt(i);
    if (c < 0x800) n += 2;
    else if (isHigh(c) && i + 1 < wide.length && isLow(wide.charCodeAt(i + 1))) {
      n += 4;
      i++;
    } else n += 3;
  }
  return n;
}

// How many characters `a` and `b` share at their starts (`fromEnd`: at their ends), at most
// `most`.
function shared(a, b, most, fromEnd) {
  const part = (s, i, step) => (fromEnd ? s.substring(s.length - i - step, s.length - i) : s.substring(i, i + step));
  let i = 0;
  for (let step = 1 << 16; step >= 16; step >>= 2) {
    while (i + step <= most && part(a, i, step) === part(b, i, step)) i += step;
  }
  while (i < most && part(a, i, 1) === part(b, i, 1)) i++;
  return i;
}

/**
 * @param {string} from
 * @param {string} to
 * @returns {{ at: number, remove: number, insert: string }}  bytes `at`..`at + remove` of
 *   `from` replaced by `insert` give `to`
 */
function textPatch(from, to) {
  const most = Math.min(from.length, to.length);
  let head = shared(from, to, most, false);
  if (head > 0 && isHigh(from.charCodeAt(head - 1))) head--;
  let tail = shared(from, to, most - head, true);
  if (tail > 0 && isLow(from.charCodeAt(from.length - tail))) tail--;
  return {
    at: utf8Length(from, 0, head),
    remove: utf8Length(from, head, from.length - tail),
    insert: to.slice(head, to.length - tail),
  };
}

export { textPatch, utf8Length };
