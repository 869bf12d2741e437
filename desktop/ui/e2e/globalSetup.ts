// Builds the page once for the browser tests into a folder of their own, so a native build that
// writes dist/ at the same time cannot hand them a half-written page.
import { fileURLToPath } from 'node:url';
import { build } from 'vite';

export const E2E_DIST = fileURLToPath(new URL('../node_modules/.e2e-dist', import.meta.url));

export default async function setup() {
  await build({
    root: fileURLToPath(new URL('..', import.meta.url)),
    logLevel: 'warn',
    build: { outDir: E2E_DIST, emptyOutDir: true },
  });
}
