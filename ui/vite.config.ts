import { defineConfig } from 'vitest/config';
import react from '@vitejs/plugin-react';
import { fileURLToPath } from 'node:url';

const packages = fileURLToPath(new URL('./packages/', import.meta.url));

export default defineConfig({
  plugins: [react()],
  base: '/',
  resolve: {
    // In-house packages are imported by name: @kestrine/<name> is packages/<name>/src.
    alias: [{ find: /^@kestrine\/([a-z-]+)$/, replacement: `${packages}$1/src/index.ts` }],
  },
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    // The shell serves these files from a compiled-in table, so one stable folder.
    assetsDir: 'assets',
  },
  test: {
    include: ['shell/**/*.test.{ts,tsx}', 'packages/**/*.test.{ts,tsx}', 'po32/**/*.test.{ts,tsx}', 'po33/**/*.test.{ts,tsx}', 'library/**/*.test.{ts,tsx}'],
    environment: 'node',
  },
});
