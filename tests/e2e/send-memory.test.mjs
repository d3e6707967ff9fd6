// What a send leaves behind in the served page: after it ended, its audio nodes, the listeners
// on them and its samples are garbage. Counted in heap snapshots (each one collects garbage
// first), so the check does not hang on when the engine chooses to collect.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { launchApp, openFirstScreen } from './harness.mjs';

const button = (page, name) => page.getByRole('button', { name, exact: true });

/** Live objects by class and the large buffers (samples), from one heap snapshot. */
async function heapCensus(cdp) {
  const chunks = [];
  const onChunk = (e) => chunks.push(e.chunk);
  cdp.on('HeapProfiler.addHeapSnapshotChunk', onChunk);
  try {
    await cdp.send('HeapProfiler.takeHeapSnapshot', { reportProgress: false });
  } finally {
    cdp.off('HeapProfiler.addHeapSnapshotChunk', onChunk);
  }
  const { snapshot: { meta }, nodes, strings } = JSON.parse(chunks.join(''));
  const width = meta.node_fields.length;
  const [nameAt, sizeAt] = [meta.node_fields.indexOf('name'), meta.node_fields.indexOf('self_size')];
  const census = { AudioBufferSourceNode: 0, AudioWorkletNode: 0, MessagePort: 0, largeBuffers: 0 };
  for (let i = 0; i < nodes.length; i += width) {
    const name = strings[nodes[i + nameAt]];
    if (name in census) census[name]++;
    else if (name === 'system / JSArrayBufferData' && nodes[i + sizeAt] >= 64 * 1024) census.largeBuffers++;
  }
  const { jsEventListeners } = await cdp.send('Memory.getDOMCounters');
  return { ...census, jsEventListeners };
}

test('sends in the served page leave nothing of theirs behind', { timeout: 240000 }, async () => {
  const app = await launchApp();
  try {
    const page = await openFirstScreen(app);
    await page.setViewportSize({ width: 1300, height: 1000 });
    await page.evaluate(() => {
      history.pushState(null, '', '/transfer');
      window.dispatchEvent(new PopStateEvent('popstate'));
    });
    await page.getByTestId('transfer').waitFor();
    await page.getByRole('radio', { name: 'Sound 1', exact: true }).evaluate((el) => el.click());
    await button(page, 'Send to PO-32').click();
    const dialog = page.getByTestId('send-dialog');
    await dialog.waitFor();
    await button(page, 'Play Transfer').and(page.locator(':not([data-loading])')).click();
    const sent = async () => {
      await dialog.and(page.locator(':is([data-phase="done"], [data-phase="interrupted"])')).waitFor({ timeout: 60000 });
    };
    await sent();
    const cdp = await app.context.newCDPSession(page);
    const before = await heapCensus(cdp);
    const SENDS = 4;
    for (let i = 0; i < SENDS; i++) {
      await button(page, 'Play Again').click();
      await dialog.and(page.locator('[data-phase="sending"]')).waitFor();
      await sent();
    }
    const after = await heapCensus(cdp);
    // One send's worth may still be on its way out; each send that stayed would add one.
    for (const what of ['AudioBufferSourceNode', 'AudioWorkletNode', 'MessagePort', 'largeBuffers']) {
      assert.ok(after[what] <= before[what] + 1, `${what}: ${before[what]} live before ${SENDS} sends, ${after[what]} after`);
    }
    assert.ok(after.jsEventListeners <= before.jsEventListeners + 2, `listeners: ${before.jsEventListeners} before ${SENDS} sends, ${after.jsEventListeners} after`);
  } finally {
    await app.close();
  }
});
