import { defineConfig } from 'vitest/config';
import react from '@vitejs/plugin-react';
import { fileURLToPath } from 'node:url';
import { readFileSync } from 'node:fs';
import { availableParallelism } from 'node:os';
import type { Plugin } from 'vite';
import { staticSplashHtml } from './shell/splash/splashMarkup';
import { thirdPartyLicences } from './scripts/thirdPartyLicences.mjs';

/** Packages the UI tests load bundled (see `test.deps` below). */
const bundledForTests = ['lucide-react', 'react-router', '@mantine/core', '@mantine/hooks', '@mantine/modals', '@mantine/notifications'];

const packages = fileURLToPath(new URL('./packages/', import.meta.url));

const splashCssPath = fileURLToPath(new URL('./shell/splash/fnw-splash.css', import.meta.url));

/**
 * Writes the static splash into the page so it paints before any script runs, with its
 * stylesheet linked first (as its own asset) so nothing else can delay it.
 */
function staticSplash(): Plugin {
  let building = false;
  return {
    name: 'kestrine-static-splash',
    configResolved(config) {
      building = config.command === 'build';
    },
    buildStart() {
      if (building) this.emitFile({ type: 'asset', name: 'fnw-splash.css', source: readFileSync(splashCssPath, 'utf8') });
    },
    transformIndexHtml: {
      order: 'post',
      handler(html, ctx) {
        let link = `<style id="fnw-splash-css">${readFileSync(splashCssPath, 'utf8')}</style>`;
        if (ctx.bundle) {
          const asset = Object.values(ctx.bundle).find((f) => f.type === 'asset' && f.names?.includes('fnw-splash.css'));
          if (asset) link = `<link rel="stylesheet" id="fnw-splash-css" href="/${asset.fileName}">`;
        }
        return html
          .replace('<meta charset="UTF-8" />', `<meta charset="UTF-8" />\n    ${link}`)
          .replace('<div id="root"></div>', `${staticSplashHtml()}\n    <div id="root"></div>`);
      },
    },
  };
}

/**
 * Asks for the Studio's code from the page itself, before the main script has run, when the
 * Studio is the start page (the Studio's path, or the start path while the stored device is not
 * the PO-33): the main script would otherwise only ask for it once it has been read and run.
 */
function studioPreload(): Plugin {
  return {
    name: 'kestrine-studio-preload',
    apply: 'build',
    transformIndexHtml: {
      order: 'post',
      handler(html, ctx) {
        const bundle = ctx.bundle;
        if (!bundle) return html;
        const chunks = Object.values(bundle).filter((f) => f.type === 'chunk');
        const studio = chunks.find((c) => c.facadeModuleId?.endsWith('/po32/StudioPage.tsx'));
        if (!studio) return html;
        // The main script and what it imports are asked for by the page already.
        const entry = new Set(chunks.filter((c) => c.isEntry).flatMap((c) => [c.fileName, ...c.imports]));
        const files: string[] = [];
        const visit = (name: string) => {
          if (entry.has(name) || files.includes(name)) return;
          files.push(name);
          const chunk = bundle[name];
          if (chunk?.type === 'chunk') chunk.imports.forEach(visit);
        };
        visit(studio.fileName);
        const hrefs = JSON.stringify(files.map((f) => `/${f}`));
        const script = `<script>(function(){try{var p=location.pathname;`
          + `if(p!=='/studio'&&!(p==='/'&&localStorage.getItem('po_active_device')!=='po33'))return;`
          + `${hrefs}.forEach(function(h){var l=document.createElement('link');l.rel='modulepreload';l.href=h;document.head.appendChild(l);});`
          + `}catch(e){}})();</script>`;
        return html.replace('<title>', `${script}\n    <title>`);
      },
    },
  };
}

/**
 * Test builds start from their own entry, which adds the test-only pages before the shell's
 * entry runs; a release build starts from the shell's entry, so no fixture code is bundled.
 */
function testBuildEntry(): Plugin {
  let testBuild = false;
  return {
    name: 'kestrine-test-build-entry',
    configResolved(config) {
      testBuild = config.env.VITE_KESTRINE_TEST_HOOKS === '1';
    },
    transformIndexHtml: {
      order: 'pre',
      handler(html) {
        if (!testBuild) return html;
        const entry = 'src="/shell/main.tsx"';
        if (!html.includes(entry)) throw new Error(`index.html has no ${entry} for the test build's entry to replace`);
        return html.replace(entry, 'src="/fixtures/testBuildMain.ts"');
      },
    },
  };
}

export default defineConfig({
  plugins: [react(), testBuildEntry(), staticSplash(), studioPreload(), thirdPartyLicences()],
  base: '/',
  resolve: {
    // In-house packages are imported by name: @kestrine/<name> is packages/<name>/src/index.ts.
    alias: [
      // A package's worklet-side code, which only worklet modules import.
      { find: /^@kestrine\/([a-z-]+)\/worklet$/, replacement: `${packages}$1/src/worklet.ts` },
      { find: /^@kestrine\/([a-z-]+)$/, replacement: `${packages}$1/src/index.ts` },
      { find: /^@kestrine\/([a-z-]+)\/(.+\.css)$/, replacement: `${packages}$1/src/$2` },
    ],
  },
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    // The shell serves these files from a compiled-in table, so one stable folder.
    assetsDir: 'assets',
    // One main script holds the shell; each page's code comes in chunks of its own.
    chunkSizeWarningLimit: 4096,
    rollupOptions: {
      output: {
        // Code that several pages of one feature share carries the feature's name (a page's chunk
        // keeps the page's), so it is never taken for a chunk of the same name elsewhere.
        chunkFileNames: (chunk) => {
          const feature = chunk.facadeModuleId ? null : /\/ui\/(po32|po33|recycleBin)\//.exec(chunk.moduleIds[0] ?? '')?.[1];
          return `assets/${feature ? `${feature}-` : ''}[name]-[hash].js`;
        },
      },
    },
  },
  test: {
    include: ['shell/**/*.test.{ts,tsx}', 'packages/**/*.test.{ts,tsx}', 'po32/**/*.test.{ts,tsx}', 'po33/**/*.test.{ts,tsx}', 'recycleBin/**/*.test.{ts,tsx}'],
    environment: 'node',
    // CI runs on two shared cores; a slow machine is not a failing test.
    testTimeout: 20000,
    // Vitest keeps a core for its own process by default, which on two cores leaves one worker
    // and the other core idle while the tests run.
    maxWorkers: Math.max(2, availableParallelism() - 1),
    // Worker threads start and load modules faster than child processes: on two cores the run
    // took two thirds of the time.
    pool: 'threads',
    // The component, icon and router packages are hundreds of small modules each, loaded again
    // by every file; bundled once they load as one.
    deps: {
      optimizer: {
        client: { enabled: true, include: bundledForTests },
        ssr: { enabled: true, include: bundledForTests },
      },
    },
  },
});
