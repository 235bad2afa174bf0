// One program and one local target server for the tests of a file or a suite: started before
// its first test, closed after its last (the program must end with status 0).
import assert from 'node:assert/strict';
import { after, before } from 'node:test';

import { startTarget } from './target_server.mjs';
import { startTarmel } from './tarmel.mjs';

/** The returned object holds `app` and `target` once the tests run. */
export function appAndTarget(options = {}) {
  const held = { app: null, target: null };
  before(async () => {
    held.app = await startTarmel(options);
    held.target = await startTarget();
  });
  after(async () => {
    await held.target.close();
    assert.equal(await held.app.stop(), 0);
  });
  return held;
}
