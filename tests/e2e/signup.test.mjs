// "Get Update Emails" in headless Chromium over loopback against the stand-in web site: the
// Settings form (local refusals send nothing, the exact body, the answers' sentences, a service
// that never answers, the signed-up state), and the card after the third successful send,
// which keeps out of the way while transfer audio plays. No address is left in the profile.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, readdirSync, readFileSync, rmSync, statSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { makeProfile, openBrowser, readText, startServer, until } from './harness.mjs';
import { startStandIn } from '../support/fenwright-standin.mjs';

const T = { timeout: 240000 };
const button = (scope, name) => scope.getByRole('button', { name, exact: true });

/** A returning user's profile (usage reports decided) whose e-mail card was never dismissed. */
async function launch(standIn, extraEnv = {}, seed = {}) {
  const profile = makeProfile();
  profile.env.KESTRINE_TEST_ORIGINS = JSON.stringify(standIn.origins);
  Object.assign(profile.env, extraEnv);
  const server = await startServer(profile);
  const context = await openBrowser(profile);
  if (Object.keys(seed).length) {
    await context.addInitScript((values) => {
      for (const [k, v] of Object.entries(values)) if (localStorage.getItem(k) === null) localStorage.setItem(k, v);
    }, seed);
  }
  const page = context.pages()[0] ?? await context.newPage();
  await page.goto(server.url);
  await page.locator('.fnw-splash').waitFor({ state: 'detached', timeout: 30000 });
  return {
    profile, server, context, page,
    close: async () => {
      await context.close().catch(() => {});
      await server.stop().catch(() => {});
      profile.cleanup();
    },
  };
}

function filesUnder(dir) {
  const out = [];
  for (const name of readdirSync(dir)) {
    const p = join(dir, name);
    let st;
    try { st = statSync(p); } catch { continue; }
    if (st.isDirectory()) out.push(...filesUnder(p));
    else if (st.isFile()) out.push(p);
  }
  return out;
}

const signups = (standIn) => standIn.requests('site').filter((r) => r.path === '/api/licensing/signup');

test('Settings: local refusals, the request, every answer, and the signed-up state', T, async () => {
  const standIn = await startStandIn();
  const logDir = mkdtempSync(join(tmpdir(), 'kestrine-signup-'));
  const openerLog = join(logDir, 'opener.log');
  const app = await launch(standIn, { KESTRINE_TEST_OPENER_LOG: openerLog });
  const { page } = app;
  try {
    await page.goto(new URL('/settings?page=privacy', app.server.url).href);
    const section = page.getByTestId('update-emails-settings');
    await section.waitFor();
    await section.getByText("Hear when there's a new version, plus occasional news from Fenwright Studio.").waitFor();
    const email = section.getByRole('textbox', { name: 'Email Address' });
    const consent = section.getByRole('checkbox');
    const signUp = button(section, 'Sign Up');
    assert.equal(await email.getAttribute('type'), 'email');

    // Refused here, nothing sent: a blank inside, two "@", no "." after the "@"; no consent.
    await consent.check();
    for (const bad of ['me@exa mple.com', 'me@@example.com', 'me@example']) {
      await email.fill(bad);
      await signUp.click();
      await section.getByText('Enter a valid email address.').waitFor();
      assert.equal(await page.evaluate(() => document.activeElement?.getAttribute('type')), 'email');
    }
    await email.fill('  me@example.com ');
    assert.equal(await section.getByText('Enter a valid email address.').count(), 0, 'typing clears the field text');
    await consent.uncheck();
    await signUp.click();
    await section.getByText('Tick the box to get the emails.').waitFor();
    assert.equal(signups(standIn).length, 0);
    await consent.check();
    assert.equal(await section.getByText('Tick the box to get the emails.').count(), 0);

    // The service's answers, each shown under the form with what was typed kept.
    const cases = [
      [{ status: 429, body: {} }, 'Too many tries. Wait a minute and try again.'],
      [{ status: 429, body: { reason: 'form_outdated' } }, 'This version of the app is out of date for sign-ups. Update it and try again.'],
      [{ status: 503, body: { ok: false, reason: 'unavailable' } }, "I couldn't sign you up just now. Try again later."],
      [{ status: 200, body: { ok: false, reason: 'invalid_email' } }, 'Enter a valid email address.'],
    ];
    for (const [mode, text] of cases) {
      standIn.setMode('site', 'POST', '/api/licensing/signup', mode);
      await signUp.click();
      await section.getByText(text).waitFor();
      // (An e-mail field drops the blanks around its value itself.)
      assert.equal((await email.inputValue()).trim(), 'me@example.com');
    }
    const sent = signups(standIn).at(-1);
    assert.equal(sent.body.toString('utf8'),
      '{"email":"me@example.com","form":"news","version":1,"consent":true,"trigger":"app_settings","source":"po-app-desktop"}');
    assert.match(sent.headers['content-type'], /^application\/json/);
    assert.equal(sent.headers.accept, 'application/json');
    assert.equal(signups(standIn).length, cases.length);

    // A service that never answers: the network sentence after 12 s.
    standIn.setMode('site', 'POST', '/api/licensing/signup', { hang: true });
    const t0 = Date.now();
    await signUp.click();
    await section.getByText("I couldn't reach the sign-up service. Check your connection and try again.").waitFor({ timeout: 30000 });
    const waited = Date.now() - t0;
    assert.ok(waited >= 11500 && waited < 25000, `gave up after ${waited} ms`);

    // Success: the done text; after a reload the section says so and offers another address.
    standIn.setMode('site', 'POST', '/api/licensing/signup', null);
    await signUp.click();
    await section.getByText('Nearly there. Check your inbox and click the link to confirm.').waitFor();
    assert.equal(await page.evaluate(() => localStorage.getItem('po_email_capture_submitted')), 'true');
    await page.reload();
    await page.getByTestId('update-emails-settings').getByText("You've signed up for update emails on this device.").waitFor();
    await button(page.getByTestId('update-emails-settings'), 'Use a Different Email').click();
    await page.getByTestId('update-emails-settings').getByRole('textbox', { name: 'Email Address' }).waitFor();
    assert.equal(await page.evaluate(() => document.activeElement?.getAttribute('type')), 'email');
    standIn.setMode('site', 'POST', '/api/licensing/signup', { status: 200, body: { ok: true } });
    await page.getByTestId('update-emails-settings').getByRole('textbox', { name: 'Email Address' }).fill('me@example.com');
    await page.getByTestId('update-emails-settings').getByRole('checkbox').check();
    await button(page.getByTestId('update-emails-settings'), 'Sign Up').click();
    await page.getByText("I've already sent a link to this address. Check your inbox and click it to confirm.").waitFor();

    // The privacy link opens the site's privacy page in the browser.
    await page.reload();
    await button(page.getByTestId('update-emails-settings'), 'Use a Different Email').click();
    await page.getByTestId('update-emails-settings').getByRole('button', { name: 'privacy policy' }).click();
    await until(() => readText(openerLog).includes('/privacy'), 'the privacy page opened', 30000);
    assert.equal(readText(openerLog).trim().split('\n').at(-1), `${standIn.origins.site}/privacy`);

    // The address stays out of web storage and every file of the profile.
    const storage = await page.evaluate(() => JSON.stringify({ ...localStorage }));
    assert.equal(storage.includes('me@example.com'), false);
    for (const p of filesUnder(app.profile.dir)) {
      // The browser's own form autofill, which an e-mail field is meant to feed.
      if (/\/chromium\/Default\/Web Data(-journal)?$/.test(p)) continue;
      // The browser drops cache files while it runs: one listed a moment ago may be gone.
      let bytes;
      try { bytes = readFileSync(p); } catch (e) { if (e.code === 'ENOENT') continue; throw e; }
      assert.equal(bytes.includes('me@example.com'), false, `the address is in ${p}`);
    }
  } finally {
    await app.close();
    await standIn.stop();
    rmSync(logDir, { recursive: true, force: true });
  }
});

/** The segmented choice's radio sits under its label; click it as the label would. */
async function choose(page, choice) {
  await page.getByRole('radio', { name: choice, exact: true }).evaluate((el) => el.click());
}

async function sendPattern(page) {
  await choose(page, 'Pattern 1');
  await button(page, 'Send to PO-32').click();
  const dialog = page.getByTestId('send-dialog');
  await dialog.waitFor();
  await button(page, 'Play Transfer').click();
  return dialog;
}

/** Waits for the send to end played in full; one the page found interrupted (a machine too busy to play it) is played again (at most three), and said. */
async function playedInFull(page, dialog) {
  for (let attempt = 1; ; attempt++) {
    await dialog.and(page.locator(':is([data-phase="done"], [data-phase="interrupted"])')).waitFor({ timeout: 60000 });
    if (await dialog.getAttribute('data-phase') === 'done') return;
    assert.ok(attempt < 3, 'the send was interrupted three times in a row');
    console.log(`# send ${attempt}: the page said the send was interrupted; played again`);
    await button(page, 'Play Again').click();
  }
}

test('the card after the third send: hidden while transfer audio plays, then signs up', T, async () => {
  const standIn = await startStandIn();
  const app = await launch(standIn, {}, { po_update_emails_sends: '2' });
  const { page } = app;
  const card = page.getByTestId('update-emails-card');
  try {
    await page.setViewportSize({ width: 1300, height: 1000 });
    await page.evaluate(() => {
      history.pushState(null, '', '/transfer');
      window.dispatchEvent(new PopStateEvent('popstate'));
    });
    await page.getByTestId('transfer').waitFor();

    // The third successful send offers the card once its notices have gone.
    let dialog = await sendPattern(page);
    await playedInFull(page, dialog);
    await button(page, 'Close').click();
    await dialog.waitFor({ state: 'detached' });
    await card.waitFor({ timeout: 30000 });
    await card.getByText("Want to hear when there's a new version?").first().waitFor();
    assert.equal(await page.evaluate(() => localStorage.getItem('po_update_emails_card_sessions')), '1');
    await card.getByRole('textbox', { name: 'Email Address' }).fill('card@example.com');

    // Another send: the card is out of sight while the transfer plays and back afterwards.
    dialog = await sendPattern(page);
    await dialog.and(page.locator('[data-phase="sending"]')).waitFor();
    await card.waitFor({ state: 'hidden' });
    await playedInFull(page, dialog);
    await card.waitFor({ state: 'visible' });
    await button(page, 'Close').click();
    await dialog.waitFor({ state: 'detached' });
    assert.equal(await card.getByRole('textbox', { name: 'Email Address' }).inputValue(), 'card@example.com');

    await card.getByRole('checkbox').check();
    await button(card, 'Sign Up').click();
    await card.getByRole('heading', { name: 'Check Your Inbox' }).waitFor();
    await card.getByText('Nearly there. Check your inbox and click the link to confirm.').waitFor();
    assert.equal(JSON.parse(signups(standIn).at(-1).body.toString('utf8')).trigger, 'app_card');
    await button(card, 'Close').click();
    await card.waitFor({ state: 'detached' });
    assert.equal(await page.evaluate(() => localStorage.getItem('po_email_capture_submitted')), 'true');
  } finally {
    await app.close();
    await standIn.stop();
  }
});
