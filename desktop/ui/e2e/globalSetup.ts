// Builds the page once for the browser tests into a folder of their own, so a native build that
// writes dist/ at the same time cannot hand them a half-written page.
import { fileURLToPath } from 'node:url';
import { build } from 'vite';

export const E2E_DIST = fileURLToPath(new URL('../node_modules/.e2e-dist', import.meta.url));

export default async function setup() {
  // The runner sets NODE_ENV to "test", which would bundle React's development build (double
  // effects under StrictMode, other timings): the tests drive the page as it ships.
  const previous = process.env.NODE_ENV;
  process.env.NODE_ENV = 'production';
  try {
    await build({
      mode: 'production',
      root: fileURLToPath(new URL('..', import.meta.url)),
      logLevel: 'warn',
      build: { outDir: E2E_DIST, emptyOutDir: true },
    });
  } finally {
    process.env.NODE_ENV = previous;
  }
}
