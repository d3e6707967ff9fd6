// Usage reports, the prompts, the cross-sell card and the About, licences, Diagnostics and
// Support sections in the real binary over loopback, with a stand-in usage-report service.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { invokeFromPage, makeProfile, openBrowser, startServer } from './harness.mjs';
import { startUsageStandIn } from './usageStandIn.mjs';

const T = { timeout: 180000 };
const DAY = 86_400_000;
const GALLERY = '/kit-gallery';

/** A run of the program with the stand-in as its usage origin and an opener log. */
async function start({ profile, usage, port }) {
  profile.env.KESTRINE_TEST_ORIGINS = JSON.stringify({ usage: usage.origin });
  profile.env.KESTRINE_TEST_OPENER_LOG = join(profile.dir, 'opened.txt');
  return startServer(profile, { port });
}

async function setUp() {
  // The consent prompt is under test here: usage reports start undecided.
  const profile = makeProfile({ prompts: 'fresh' });
  const usage = await startUsageStandIn();
  let server = await start({ profile, usage });
  const context = await openBrowser(profile);
  const page = context.pages()[0] ?? await context.newPage();
  const assets = [];
  page.on('request', (r) => assets.push(new URL(r.url()).pathname));
  const origin = () => new URL(server.url).origin;
  const run = {
    profile, usage, context, page, assets,
    get server() { return server; },
    origin,
    async open(path = GALLERY) {
      await page.goto(server.url);
      await page.locator('[data-workspace="ready"]').waitFor({ timeout: 30000 });
      if (path !== '/') {
        await page.goto(origin() + path);
        await page.locator('[data-workspace="ready"]').waitFor({ timeout: 30000 });
      }
    },
    async restart() {
      const port = Number(new URL(server.url).port);
      await server.stop();
      server = await start({ profile, usage, port });
    },
    opened: () => {
      const file = join(profile.dir, 'opened.txt');
      return existsSync(file) ? readFileSync(file, 'utf8').split('\n').filter(Boolean) : [];
    },
    async close() {
      await context.close().catch(() => {});
      await server.stop().catch(() => {});
      await usage.close();
      profile.cleanup();
    },
  };
  return run;
}

async function storeSet(page, file, entries) {
  const rid = JSON.parse((await invokeFromPage(page, 'plugin:store|load', { path: file, options: {} })).body);
  for (const [key, value] of Object.entries(entries)) {
    const r = await invokeFromPage(page, 'plugin:store|set', { rid, key, value });
    assert.equal(r.status, 200, r.body);
  }
  assert.equal((await invokeFromPage(page, 'plugin:store|save', { rid })).status, 200);
}

async function storeGet(page, file, key) {
  const rid = JSON.parse((await invokeFromPage(page, 'plugin:store|load', { path: file, options: {} })).body);
  const [value] = JSON.parse((await invokeFromPage(page, 'plugin:store|get', { rid, key })).body);
  return value;
}

/** The first-run acknowledgement is given, so a success may offer the consent prompt. */
async function acknowledged(run) {
  await run.open('/');
  await storeSet(run.page, 'first-run.dat', { po_first_run_ack: { version: 1, acceptedAt: new Date().toISOString() } });
  await run.open(GALLERY);
}

const promptOf = (page) => page.getByTestId('consent-prompt');

/** The consent record loads after the first screen, and a success before that offers no
 * prompt: the privacy card's switches are enabled once it has loaded. */
async function consentLoaded(page) {
  await page.waitForFunction(() => {
    const input = document.querySelector('[data-testid="privacy-card"] input');
    return input !== null && !input.disabled;
  }, null, { timeout: 30000 });
}

async function offerConsent(page) {
  await consentLoaded(page);
  await page.getByTestId('success-moment').click();
  await promptOf(page).waitFor({ timeout: 30000 });
}

test('a long undecided session sends nothing and never loads the client', T, async () => {
  const run = await setUp();
  try {
    await acknowledged(run);
    await offerConsent(run.page);
    // Left open, undecided, while the user goes on working.
    for (const key of ['Control+1', 'Control+3', 'Control+2']) {
      await run.page.keyboard.press(key);
      await run.page.waitForTimeout(1500);
    }
    await run.page.evaluate(() => setTimeout(() => { throw new Error('uncaught while undecided'); }, 0));
    await run.page.waitForTimeout(4000);
    assert.deepEqual(run.usage.requests, []);
    assert.equal(run.assets.filter((p) => /\/assets\/client-/.test(p)).length, 0);
    assert.equal((await storeGet(run.page, 'analytics.dat', 'consent')).decidedAt, null);
  } finally {
    await run.close();
  }
});

test('"Share Usage Data" sends gzipped batches carrying the record\'s id', T, async () => {
  const run = await setUp();
  try {
    await acknowledged(run);
    await offerConsent(run.page);
    await run.page.getByRole('button', { name: 'Share Usage Data' }).click();
    await run.page.keyboard.press('Control+1');
    const [viewed] = await run.usage.waitForEvents((e) => e.event === 'page_viewed' && e.properties.page === 'studio');
    const record = await storeGet(run.page, 'analytics.dat', 'consent');
    assert.deepEqual({ usage: record.usage, crashReports: record.crashReports, source: record.source }, { usage: true, crashReports: false, source: 'prompt' });
    assert.equal(viewed.properties.distinct_id, record.analyticsId);
    assert.equal(viewed.properties.$app_version, '1.4.2');
    assert.equal(viewed.properties.$os, 'linux');
    const [batch] = run.usage.batches();
    assert.equal(batch.api_key.length, 48);
    assert.ok(run.usage.requests.every((r) => r.url.startsWith('/batch/')));
  } finally {
    await run.close();
  }
});

test('"No Thanks" with crash reports sends only "$exception", scrubbed', T, async () => {
  const run = await setUp();
  try {
    await acknowledged(run);
    await offerConsent(run.page);
    await run.page.getByRole('checkbox', { name: 'Also send crash reports' }).check();
    await run.page.getByRole('button', { name: 'No Thanks' }).click();
    await run.page.keyboard.press('Control+1');
    // The reports client loads after the choice, and an error before it is there goes unseen:
    // the page keeps failing until one is reported.
    await run.page.evaluate(() => {
      window.__boom = setInterval(() => { throw new Error('boom near 192.168.1.20 for 0f8fad5b-d9cb-469f-a165-70867728950e'); }, 500);
    });
    const [crash] = await run.usage.waitForEvents((e) => e.event === '$exception');
    await run.page.evaluate(() => clearInterval(window.__boom));
    assert.match(crash.properties.$exception_message, /boom near <ip> for <id>/);
    await run.page.waitForTimeout(3000);
    assert.deepEqual([...new Set(run.usage.events().map((e) => e.event))], ['$exception']);
  } finally {
    await run.close();
  }
});

test('a closed prompt never returns, also after a restart', T, async () => {
  const run = await setUp();
  try {
    await acknowledged(run);
    await offerConsent(run.page);
    await run.page.getByRole('button', { name: 'Close' }).click();
    await promptOf(run.page).waitFor({ state: 'detached' });
    const record = await storeGet(run.page, 'analytics.dat', 'consent');
    assert.deepEqual([record.usage, record.crashReports, record.source, typeof record.decidedAt], [false, false, 'prompt', 'string']);
    await run.page.getByTestId('success-moment').click();
    await run.page.waitForTimeout(1000);
    assert.equal(await promptOf(run.page).count(), 0);

    await run.restart();
    await run.open(GALLERY);
    await consentLoaded(run.page);
    await run.page.getByTestId('success-moment').click();
    await run.page.waitForTimeout(1500);
    assert.equal(await promptOf(run.page).count(), 0);
    assert.deepEqual(run.usage.requests, []);
  } finally {
    await run.close();
  }
});

test('a seeded second run shows the cross-sell card and opens the feedback question at a success', T, async () => {
  const run = await setUp();
  try {
    await run.open('/');
    const now = Date.now();
    const y = new Date(now - DAY);
    await storeSet(run.page, 'first-run.dat', { po_first_run_ack: { version: 1 } });
    await storeSet(run.page, 'analytics.dat', {
      consent: { version: 1, usage: false, crashReports: false, analyticsId: 'seeded', decidedAt: new Date(now - 10 * DAY).toISOString(), source: 'settings' },
    });
    await storeSet(run.page, 'review.dat', {
      'fenwright-review.launchCount': '1', 'fenwright-review.lastLaunchVersion': '1.4.2',
      'fenwright-review.firstLaunchAt': String(now - 4 * DAY), 'fenwright-review.successCount': '2',
    });
    await storeSet(run.page, 'cross-sell.dat', {
      'fenwright-cross-sell.lastLaunchVersion': '1.4.2', 'fenwright-cross-sell.firstLaunchAt': String(now - 31 * DAY),
      'fenwright-cross-sell.useDays': `4@${y.getFullYear()}-${y.getMonth() + 1}-${y.getDate()}`, 'fenwright-cross-sell.successCount': '1',
    });
    await run.page.evaluate(() => localStorage.setItem('kestrine_prompt_budget', JSON.stringify({ sessions: 1, dismissedAt: {} })));

    await run.restart();
    await run.open(GALLERY);
    const card = run.page.getByTestId('cross-sell-card');
    await card.waitFor({ timeout: 15000 });
    // A double click: two separate clicks can land more than the guard's half second apart
    // on a busy machine, and the second then rightly opens again.
    await card.getByRole('button', { name: 'Get Tamsworth (opens in your browser)' }).dblclick();

    await run.page.getByTestId('success-moment').click();
    const question = run.page.getByTestId('feedback-question');
    await question.waitFor({ timeout: 15000 });
    assert.ok(await question.getByText("How's Kestrine Going?").isVisible());
    // Named by its aria-label, not by the heading Mantine would point at.
    assert.equal(await run.page.getByRole('dialog', { name: 'Feedback about Kestrine', exact: true }).count(), 1);
    await question.getByRole('button', { name: 'Not Now' }).click();
    await question.waitFor({ state: 'detached' });

    const budget = await run.page.evaluate(() => JSON.parse(localStorage.getItem('kestrine_prompt_budget')));
    // Every page load is a run of the page: this run's two loads come on top of the seeded one.
    assert.equal(budget.sessions, 3);
    assert.ok(budget.dismissedAt.rating > 0);
    assert.equal(await storeGet(run.page, 'review.dat', 'fenwright-review.lastPromptedVersion'), '1.4.2');
    assert.ok(await storeGet(run.page, 'cross-sell.dat', 'fenwright-cross-sell.shownAt'));
    const opened = run.opened().filter((u) => u.includes('/tamsworth/'));
    assert.equal(opened.length, 1, 'two quick clicks open the link once');
    assert.match(opened[0], /utm_source=po-app&utm_medium=cross_sell_30d&utm_campaign=more-from-fnw&utm_content=tw/);
    // The card stays for the rest of the run; a dismissal ends it.
    await card.getByRole('button', { name: 'No Thanks' }).click();
    await card.waitFor({ state: 'detached' });
    assert.deepEqual(run.usage.requests, []);
  } finally {
    await run.close();
  }
});

test('About, licences, Support and Diagnostics with real pad presses', T, async () => {
  const run = await setUp();
  try {
    await run.open('/');
    await run.page.evaluate(() => {
      localStorage.setItem('po_beta_tester', 'true');
      localStorage.setItem('po_beta_consent', JSON.stringify({ acceptedAt: new Date().toISOString() }));
    });
    await run.open(GALLERY);
    await run.context.grantPermissions(['clipboard-read', 'clipboard-write'], { origin: run.origin() });
    const page = run.page;

    // Diagnostics: three presses through the native render and Web Audio.
    const status = page.getByTestId('latency-status');
    assert.equal(await status.textContent(), 'No presses yet. Open the Studio and tap a few pads, then come back here.');
    for (const n of [1, 2, 3]) {
      await page.getByTestId(`probe-pad-${n}`).dispatchEvent('pointerdown');
      await page.waitForFunction((k) => document.querySelector('[data-testid="latency-status"]')?.textContent?.startsWith(`${k} press`), n, { timeout: 15000 });
    }
    assert.match(await status.textContent(), /^3 presses\. Median press to sound \d+ ms, (above|within) the 100 ms target\.$/);
    assert.equal(await page.getByTestId('latency-table').locator('tr').count(), 6);
    await page.locator('[data-action-id="copy-latency"]').click();
    const report = await page.evaluate(() => navigator.clipboard.readText());
    assert.match(report, /^Pad-to-sound probe, 3 presses\nPress to sound \(median, estimated\): \d+ ms, worst \d+ ms\n/);
    await page.locator('[data-action-id="clear-latency"]').click();
    assert.match(await status.textContent(), /^No presses yet/);

    // Licences: the counts agree with the asset; search by licence.
    const asset = await page.evaluate(() => fetch('/third-party-licenses.json').then((r) => r.json()));
    assert.equal(asset.counts.total, asset.packages.length);
    assert.equal(asset.counts.app + asset.counts.engine + asset.counts.lineage, asset.counts.total);
    assert.ok(asset.counts.app > 10 && asset.counts.engine > 10);
    await page.locator('[data-action-id="licences"]').click();
    const dialog = page.getByTestId('licence-dialog');
    await dialog.getByText(`All (${asset.counts.total})`).waitFor({ timeout: 15000 });
    await dialog.getByText(`Engine (${asset.counts.engine})`).click();
    await dialog.getByRole('textbox', { name: 'Search open source licences' }).fill('MIT');
    const rows = dialog.getByTestId('licence-list').locator('li');
    const expected = asset.packages.filter((p) => p.kind === 'engine' && `${p.name}\n${p.license}`.toLowerCase().includes('mit')).length;
    assert.equal(await rows.count(), expected);
    await dialog.getByRole('textbox', { name: 'Search open source licences' }).fill('no such package at all');
    await dialog.getByText('No packages match your search.').waitFor();
    await page.keyboard.press('Escape');

    // Support: the mail link and the copied address.
    await page.getByRole('button', { name: 'Email Support (opens your email app)' }).click();
    await page.getByRole('button', { name: 'Copy Email Address' }).click();
    await page.getByText('Copied', { exact: true }).waitFor();
    assert.equal(await page.evaluate(() => navigator.clipboard.readText()), 'support@fenwright.studio');

    // About: three quick clicks on Version turn beta tester mode off.
    await page.getByTestId('beta-group').waitFor();
    // One real triple click: three separate clicks can fall outside the 500 ms gaps on a busy machine.
    await page.getByTestId('about-version').click({ clickCount: 3 });
    await page.getByText('Beta Tester Mode Deactivated').waitFor({ timeout: 5000 });
    await page.getByTestId('beta-group').waitFor({ state: 'detached' });
    assert.equal(await page.evaluate(() => localStorage.getItem('po_beta_tester')), 'false');

    await page.waitForTimeout(500);
    assert.ok(run.opened().includes('mailto:support@fenwright.studio?subject=Kestrine%201.4.2%20support'), run.opened().join('\n'));
  } finally {
    await run.close();
  }
});
