/// <reference types="vitest/config" />
import { defineConfig } from 'vite';

// JSX goes through esbuild's automatic runtime: no Babel plugin needed, and nothing in the build
// output depends on a development-only transform.
export default defineConfig({
  esbuild: { jsx: 'automatic' },
  // The native development build loads the page from here instead of the embedded files.
  server: { port: 1420, strictPort: true },
  build: {
    outDir: 'dist',
    assetsDir: 'assets',
    emptyOutDir: true,
  },
  test: {
    environment: 'jsdom',
    setupFiles: ['src/test/setup.ts'],
    include: ['src/**/*.test.{ts,tsx}'],
    restoreMocks: true,
    // Generous: the suite also runs on two-core machines next to native builds.
    testTimeout: 20000,
  },
});
