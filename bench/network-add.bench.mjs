// Add to Library on the Network page, end to end in headless Chromium: from the press to the
// "Added …" notice, for a 30 s WAV of a 16-instrument kit rendered by po32_render_kit (the
// download, the decode to mono, po32_decode_transfer and the Library record). The figure is
// the WAV's length over the time taken (×RT; goal ≥ 15×).
//
// A test build reaches the stand-in services through the HTTP plugin; a release build has no
// such seam (its HTTP scope admits only the maker's https hosts), so there the bench answers
// the plugin's three commands in the browser with the same bytes, and says so.
import { spawnSync } from 'node:child_process';
import { binaryPath, makeProfile, openBrowser, startServer } from '../tests/e2e/harness.mjs';
import { startStandIn } from '../tests/support/fenwright-standin.mjs';
import { wav16 } from '../tests/support/wav.mjs';
import { median, miss } from './goal.mjs';

const RATE = 44100;
const SECONDS = 30;
const RUNS = 3;

function side(i, s) {
  return {
    oscWave: (i + s) % 3 / 2, oscFreq: 0.1 + i * 0.04 + s * 0.02, oscAtk: 0, oscDcy: 0.3 + (i % 4) * 0.1, modMode: 0, modRate: 0.5,
    modAmt: 0.4, nfilMod: 0, nfilFrq: 0.5, nfilQ: 0.2, nenvMod: 0, nenvAtk: 0, nenvDcy: 0.3, mix: 0.2, distAmt: 0.1,
    eqFreq: 0.5, eqGain: 0.5, level: 0.8, oscVel: 0.5, nVel: 0.5, modVel: 0.5,
  };
}
const KIT = Array.from({ length: 16 }, (_, i) => ({ instrument: i + 1, left: side(i, 0), right: side(i, 1), morph: 0 }));

/** True when the binary honours KESTRINE_TEST_ORIGINS (a test build refuses a bad value). */
function honoursTestOrigins(profile) {
  const r = spawnSync(binaryPath(), ['--serve'], {
    env: { ...process.env, ...profile.env, KESTRINE_TEST_ORIGINS: 'not json', DISPLAY: '', WAYLAND_DISPLAY: '' },
    encoding: 'utf8', timeout: 5000, killSignal: 'SIGKILL',
  });
  return r.status === 2;
}

/**
 * Answers plugin:http's fetch / fetch_send / fetch_read_body in the browser: each request goes
 * to the stand-in serving its role, from here.
 */
async function answerHttpPluginInBrowser(context, standIn) {
  const production = { 'https://api.fenwright.com': standIn.origins.network };
  const replies = new Map();
  let next = 1;
  await context.route(/\/ipc\/plugin%3Ahttp%7C/, async (route) => {
    const req = route.request();
    const command = decodeURIComponent(new URL(req.url()).pathname.split('/').pop());
    const json = (value) => route.fulfill({ status: 200, contentType: 'application/json', body: JSON.stringify(value) });
    if (command === 'plugin:http|fetch') {
      const request = JSON.parse(decodeURIComponent(req.headers()['http-request']));
      const url = new URL(request.url);
      const origin = production[url.origin];
      if (!origin) return route.fulfill({ status: 400, contentType: 'application/json', body: JSON.stringify('url not allowed') });
      const body = req.postDataBuffer();
      const r = await fetch(origin + url.pathname + url.search, {
        method: request.method, headers: request.headers, body: body && body.length ? body : undefined,
      });
      const rid = next++;
      replies.set(rid, { status: r.status, url: request.url, headers: [...r.headers], bytes: Buffer.from(await r.arrayBuffer()) });
      return json(rid);
    }
    const { rid } = JSON.parse(req.postData() ?? '{}');
    const reply = replies.get(rid);
    if (command === 'plugin:http|fetch_send') {
      return json({ status: reply.status, statusText: '', url: reply.url, headers: reply.headers, rid });
    }
    if (command === 'plugin:http|fetch_read_body') {
      replies.delete(rid);
      return route.fulfill({ status: 200, contentType: 'application/octet-stream', body: reply.bytes });
    }
    return json(null);
  });
}

const standIn = await startStandIn();
const profile = makeProfile();
const throughPlugin = honoursTestOrigins(profile);
if (throughPlugin) profile.env.KESTRINE_TEST_ORIGINS = JSON.stringify(standIn.origins);
let server;
let context;
try {
  server = await startServer(profile);
  context = await openBrowser(profile);
  await context.addInitScript(() => {
    localStorage.setItem('po_beta_tester', 'true');
    localStorage.setItem('po_beta_consent', JSON.stringify({ acceptedAt: '2024-01-01T00:00:00Z' }));
  });
  const page = context.pages()[0] ?? await context.newPage();
  await page.goto(server.url);
  await page.locator('.fnw-splash').waitFor({ state: 'detached', timeout: 30000 });

  // The kit's transfer audio, rendered by the program itself, padded with silence to 30 s.
  const pcm = await page.evaluate(async (instruments) => {
    const boot = window.__KESTRINE__;
    const r = await fetch(`${boot.ipcBase}po32_render_kit`, {
      method: 'POST',
      headers: { 'Content-Type': 'application/json', 'Kestrine-Invoke-Key': boot.invokeKey },
      body: JSON.stringify({ instruments, sampleRate: 44100 }),
    });
    if (r.status !== 200) throw new Error(`po32_render_kit: ${r.status}`);
    return Array.from(new Float32Array(await r.arrayBuffer()));
  }, KIT);
  const total = Math.max(SECONDS * RATE, pcm.length + RATE);
  const samples = new Float32Array(total);
  samples.set(pcm, Math.floor((total - pcm.length) / 2));
  const seconds = total / RATE;
  standIn.addFile('network', 'kit30/download', wav16(samples, RATE), 'audio/wav');
  standIn.state.items.push({
    id: 'kit30', slug: 'thirty', title: 'Thirty Seconds', description: 'A bench kit', attribution_name: 'Bench',
    type_name: 'Drum Kit', device_name: 'PO-32 Tonic', download_count: 0, has_preview: 0,
  });
  if (!throughPlugin) {
    await answerHttpPluginInBrowser(context, standIn);
  }
  await page.goto(new URL('/network', server.url).href);
  const card = page.getByTestId('network-item').filter({ hasText: 'Thirty Seconds' });
  await card.waitFor({ timeout: 30000 });

  const times = [];
  for (let run = 0; run < RUNS; run++) {
    const dismiss = page.getByRole('button', { name: 'Dismiss' });
    if (await dismiss.count()) await dismiss.click();
    const t0 = Date.now();
    await card.getByRole('button', { name: 'Add to Library' }).click();
    await page.getByText('Added "Thirty Seconds" to the Library (16 sounds).').waitFor({ timeout: 120000 });
    times.push((Date.now() - t0) / 1000);
  }
  const best = Math.min(...times);
  const middle = median(times);
  console.log(
    `Add to Library of a ${seconds.toFixed(1)} s kit WAV (${throughPlugin ? 'through the HTTP plugin from the stand-in' : 'release build: the HTTP plugin answered in the browser'}): `
      + `median ${(middle * 1000).toFixed(0)} ms, ×${(seconds / middle).toFixed(1)} RT (best ×${(seconds / best).toFixed(1)}; runs ${times.map((x) => `${(x * 1000).toFixed(0)} ms`).join(', ')}); goal ≥ ×15`
      + `${miss(seconds / middle >= 15)}`,
  );
} catch (error) {
  console.log(`Add to Library could not be measured: ${error?.message ?? error}`);
} finally {
  await context?.close().catch(() => {});
  await server?.stop().catch(() => {});
  await standIn.stop();
  profile.cleanup();
}
// A missed goal is a figure to report, not a failed run.
