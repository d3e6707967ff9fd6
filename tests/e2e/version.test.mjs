import { test } from 'node:test';
import assert from 'node:assert/strict';
import { launchApp } from './harness.mjs';

test('the page shows the version the native side reports', { timeout: 90000 }, async () => {
  const app = await launchApp();
  try {
    await app.page.goto(app.server.url);
    const version = app.page.getByTestId('app-version');
    await version.waitFor({ timeout: 30000 });
    assert.match(await version.textContent(), /\b1\.4\.2\b/);
  } finally {
    await app.close();
  }
});
