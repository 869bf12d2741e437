// The page's browser tests: the built page in headless chromium (see e2e/harness.ts).
import { defineConfig } from 'vitest/config';

export default defineConfig({
  test: {
    environment: 'node',
    include: ['e2e/**/*.e2e.ts'],
    globalSetup: ['e2e/globalSetup.ts'],
    // One browser per file; three files at a time keep the run short without crowding the machine.
    pool: 'forks',
    poolOptions: { forks: { maxForks: 3, minForks: 1 } },
    // Generous: a theme's walk through every dialog takes 10–20 s on a loaded machine.
    testTimeout: 60000,
    hookTimeout: 60000,
    // A polled look at the page waits as long as a loaded machine may need: the default second
    // is shorter than one tick of the page's session-time poll.
    expect: { poll: { timeout: 10000 } },
  },
});
