// Text bookkeeping for the code editor: which part of the text an edit changed, and the start
// offset of every line, kept up to date edit by edit so a keystroke does not rescan the text.


/**
 * Where `now` differs from `before`: before[start, beforeEnd) became now[start, nowEnd).
 * `caret` is the caret after the edit, which is where a typed, pasted or deleted run ends;
 * that guess is checked by comparing the untouched tails as whole strings (memory speed),
 * and anything else (undo, drops, edits that move the caret) falls back to binary searches
 * over the same comparisons.
 * @param {string} before
 * @param {string} now
 * @param {number} caret
 */
function changedRange(before, now, caret) {
  const d = now.length - before.length;
  let nowEnd = Math.min(Math.max(caret | 0, d, 0), now.length);
  if (before.slice(nowEnd - d) !== now.slice(nowEnd)) {
    let lo = 0;
    let hi = Math.min(before.length, now.length);
    while (lo < hi) {
      const mid = (lo + hi + 1) >> 1;
      if (before.slice(before.length - mid) === now.slice(now.length - mid)) lo = mid;
      else hi = mid - 1;
    }
    nowEnd = now.length - lo;
  }
  const beforeEnd = nowEnd - d;
  let start = Math.min(nowEnd, beforeEnd);
  if (before.slice(0, start) !== now.slice(0, start)) {
    let lo = 0;
    let hi = start - 1;
    while (lo < hi) {
      const mid = (lo + hi + 1) >> 1;
      if (before.slice(0, mid) === now.slice(0, mid)) lo = mid;
      else hi = mid - 1;
    }
    start = lo;
  }
  return { start, beforeEnd, nowEnd };
}

// Start offsets of the lines of a text. Typing inside a line moves every later line by the
// same amount, so that move is kept pending (entries from `from` on are off by `delta`) and
// is only folded into the array when an edit adds or removes lines or lands on another line.
class LineIndex {
  constructor(text) {
    this.reset(text);
  }

  reset(text) {
    const starts = [0];
    for (let i = text.indexOf("\n"); i >= 0; i = text.indexOf("\n", i + 1)) starts.push(i + 1);
    this.starts = starts;
    this.from = starts.length;
    this.delta = 0;
  }

  get count() {
    return this.starts.length;
  }

  at(i) {
    return this.starts[i] + (i >= this.from ? this.delta : 0);
  }

  // Index of the line that holds `pos`.
  lineOf(pos) {
    let lo = 0;
    let hi = this.starts.length - 1;
    while (lo < hi) {
      const mid = (lo + hi + 1) >> 1;
      if (this.at(mid) <= pos) lo = mid;
      else hi = mid - 1;
    }
    return lo;
  }

  // The old text [start, oldEnd) was replaced by `inserted`.
  update(start, oldEnd, inserted) {
    const d = inserted.length - (oldEnd - start);
    const first = this.lineOf(start) + 1;
    let last = first;
    while (last < this.starts.length && this.at(last) <= oldEnd) last++;
    const added = [];
    for (let k = inserted.indexOf("\n"); k >= 0; k = inserted.indexOf("\n", k + 1)) added.push(start + k + 1);
    if (last === first && added.length === 0 && (this.from === first || this.delta === 0)) {
      this.from = first;
      this.delta += d;
      return;
    }
    this.settle();
    this.starts = this.starts.slice(0, first).concat(added, this.starts.slice(last));
    this.from = first + added.length;
    this.delta = d;
  }

  settle() {
    const starts = this.starts;
    if (this.delta !== 0) {
      for (let i = this.from; i < starts.length; i++) starts[i] += this.delta;
    }
    this.from = starts.length;
    this.delta = 0;
  }
}

export { changedRange, LineIndex };
