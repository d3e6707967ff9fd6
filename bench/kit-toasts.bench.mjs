// Toast placement under resizing: five toasts over a page with its sticky action bar, the
// window resized in 200 steps in headless Chromium. Figures: the longest main-thread task
// (goal: none over 50 ms) and the time of the whole resize as a ratio to the same resize of
// the same page without toasts and bar (the reference, measured in the same run).
import { createServer } from 'node:http';
import { mkdtempSync, readFileSync, rmSync, writeFileSync, existsSync } from 'node:fs';
import { createRequire } from 'node:module';
import { extname, join, resolve, dirname } from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';
import { CHROMIUM_ARGS } from '../tests/e2e/harness.mjs';

const ui = resolve(dirname(fileURLToPath(import.meta.url)), '../ui');
const require = createRequire(join(ui, 'package.json'));
const { chromium } = require('playwright-core');
const { build } = await import(pathToFileURL(require.resolve('vite')).href);

const STEPS = 200;
const TOASTS = 5;

const ENTRY = `
import '@mantine/core/styles.css';
import '@mantine/notifications/styles.css';
import { createRoot } from 'react-dom/client';
import { createElement as h, useEffect } from 'react';
import { MantineProvider, Text } from '@mantine/core';
import { Notifications, notifications } from '@mantine/notifications';
import { PageActionBar, toastHostProps } from '@kestrine/ui';

const reference = location.search.includes('ref');

function Page() {
  useEffect(() => {
    if (reference) return;
    for (let i = 1; i <= ${TOASTS}; i++) notifications.show({ title: 'Bench toast ' + i, message: 'Toast number ' + i + ' of the resize benchmark.', autoClose: false });
  }, []);
  const rows = Array.from({ length: 60 }, (_, i) => h(Text, { key: i, p: 'sm' }, 'Row ' + (i + 1) + ' of the page content.'));
  return h('main', { style: { height: '100vh', overflowY: 'auto' } },
    h('header', { style: { height: 56, padding: 12 } }, 'Bench'),
    ...rows,
    reference ? null : h(PageActionBar, { primary: { id: 'save', label: 'Save' }, status: 'Bench bar' }));
}

createRoot(document.getElementById('root')).render(
  h(MantineProvider, null, reference ? null : h(Notifications, toastHostProps()), h(Page)));
`;

// The page is built inside ui/ so it resolves the UI's own packages and dependencies.
const work = mkdtempSync(join(ui, '.bench-toasts-'));
const out = mkdtempSync(join(ui, '.bench-toasts-dist-'));
let server;
let browser;
try {
  writeFileSync(join(work, 'index.html'), '<!doctype html><html><head><meta charset="UTF-8" /></head><body><div id="root"></div><script type="module" src="./entry.js"></script></body></html>');
  writeFileSync(join(work, 'entry.js'), ENTRY);
  await build({
    configFile: join(ui, 'vite.config.ts'),
    root: work,
    logLevel: 'error',
    build: { outDir: out, emptyOutDir: true },
  });
  const types = { '.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css' };
  server = createServer((req, res) => {
    const path = join(out, decodeURIComponent(new URL(req.url, 'http://x').pathname));
    const file = existsSync(path) && !path.endsWith('/') ? path : join(out, 'index.html');
    res.writeHead(200, { 'Content-Type': types[extname(file)] ?? 'application/octet-stream' });
    res.end(readFileSync(file));
  });
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  const base = `http://127.0.0.1:${server.address().port}/`;
  browser = await chromium.launch({ executablePath: '/usr/bin/chromium', headless: true, args: CHROMIUM_ARGS });

  const run = async (query) => {
    const page = await browser.newPage({ viewport: { width: 1200, height: 800 } });
    await page.goto(base + query);
    await page.waitForFunction((ref) => ref || document.querySelectorAll('.fnw-toasts .mantine-Notification-root').length === 5, query.includes('ref'));
    await page.waitForTimeout(500);
    await page.evaluate(() => {
      window.__tasks = [];
      new PerformanceObserver((list) => { for (const e of list.getEntries()) window.__tasks.push(e.duration); }).observe({ type: 'longtask' });
    });
    const t0 = performance.now();
    for (let i = 0; i < STEPS; i++) {
      const phase = i / STEPS;
      await page.setViewportSize({ width: Math.round(900 + 400 * Math.sin(phase * Math.PI * 4)), height: Math.round(500 + 300 * Math.abs(Math.cos(phase * Math.PI * 3))) });
      await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
    }
    const elapsed = performance.now() - t0;
    const tasks = await page.evaluate(() => window.__tasks);
    const lifted = await page.evaluate(() => document.documentElement.style.getPropertyValue('--fnw-toast-lift'));
    await page.close();
    return { elapsed, tasks, lifted };
  };

  const ref = await run('?ref=1');
  const toasts = await run('');
  const worst = Math.max(0, ...toasts.tasks);
  const over = toasts.tasks.filter((d) => d > 50).length;
  console.log(`${STEPS}-step resize with ${TOASTS} toasts and a page bar: ${toasts.elapsed.toFixed(0)} ms; without them: ${ref.elapsed.toFixed(0)} ms; ×${(toasts.elapsed / ref.elapsed).toFixed(2)} the reference`);
  console.log(`long tasks: ${toasts.tasks.length} (worst ${worst.toFixed(0)} ms, ${over} over 50 ms; reference worst ${Math.max(0, ...ref.tasks).toFixed(0)} ms); toasts lifted by ${toasts.lifted || '0px'} at the end`);
  console.log(over === 0 ? 'goal met: no task over 50 ms' : 'GOAL MISSED: tasks over 50 ms');
  // A missed goal is a figure to report, not a failed run.
} finally {
  await browser?.close();
  server?.close();
  rmSync(work, { recursive: true, force: true });
  rmSync(out, { recursive: true, force: true });
}
