// Drives the built page in Debian's chromium, headless, against the scripted native stand-in:
//
//   const h = pageHarness();                        // at the top of a test file
//   const page = await h.open({ key: null });       // first run: no stored key
//   await h.emit(page, 'engine-state', 'Streaming');
//   expect(await h.invoked(page, 'start_translation')).toEqual([...]);
//   await h.expectClean(page);                      // no policy refusal, no page error
//
// Every request to anything but the loopback server is aborted and recorded (flag pictures may
// be answered by the harness instead); every refusal of the page policy is recorded from a
// listener installed before the page's scripts and from the console.
import { mkdirSync } from 'node:fs';
import { fileURLToPath } from 'node:url';
import { crc32, deflateSync } from 'node:zlib';
import { type Browser, type BrowserContext, type Locator, type Page, chromium } from 'playwright-core';
import { transformWithEsbuild } from 'vite';
import { afterAll, afterEach, beforeAll, expect } from 'vitest';
import { type AppConfig, defaultConfig } from '../src/features/settings/config';
import type { RecordedCall } from '../src/test/nativeStandIn';
import { E2E_DIST } from './globalSetup';
import { type PageServer, startPageServer } from './pageServer';

/** A key of the account server's form. */
export const KEY = 'qn_live_' + 'k'.repeat(43);

/** The window's size at start. */
export const WINDOW = { width: 486, height: 929 };

export const ARTIFACTS = fileURLToPath(new URL('../../../test-artifacts/page/', import.meta.url));

const CHROMIUM_ARGS = [
  '--no-sandbox',
  '--disable-gpu',
  '--disable-dev-shm-usage',
  '--disable-background-networking',
  '--disable-component-update',
  '--disable-default-apps',
  '--disable-domain-reliability',
  '--disable-sync',
  '--disable-features=Translate,OptimizationHints,MediaRouter,AutofillServerCommunication',
  '--metrics-recording-only',
  '--no-default-browser-check',
  '--no-first-run',
  '--no-pings',
  '--font-render-hinting=none',
  // Belt and braces beside the request routing: no name outside the machine resolves at all.
  '--host-resolver-rules=MAP * ~NOTFOUND, EXCLUDE localhost, EXCLUDE 127.0.0.1',
];

export interface OpenOptions {
  /** The stored account key; null when the store holds none. */
  key?: string | null;
  config?: Partial<AppConfig>;
  width?: number;
  height?: number;
  /**
   * Runs in the page before its scripts, with `native` the stand-in and `arg` the value given
   * here: script answers beyond the key and the settings. Serialised: it sees nothing else.
   */
  setup?: (native: PageNative, arg: unknown) => void;
  setupArg?: unknown;
  /** Device pixels per CSS pixel, for close-up pictures. */
  scale?: number;
  /** Flag pictures are answered by the harness (a banded 16 x 12 picture) instead of aborted. */
  servedFlags?: boolean;
}

/** What a setup script sees of the stand-in. */
export interface PageNative {
  handle(name: string, handler: (args: Record<string, unknown>) => unknown): void;
}

export interface Harness {
  open(options?: OpenOptions): Promise<Page>;
  /** Calls of `name` the page has made so far. */
  invoked(page: Page, name: string): Promise<Record<string, unknown>[]>;
  calls(page: Page): Promise<RecordedCall[]>;
  /** Delivers an event as the shell does (window.__quillonEvent). */
  emit(page: Page, event: string, payload: unknown): Promise<void>;
  /**
   * Delivers events one after another in a single script task, so no animation frame runs between
   * them: a sentence end then reaches an item that is still being typed, however slow the machine.
   */
  emitTogether(page: Page, events: readonly [string, unknown][]): Promise<void>;
  /** Outside requests the page tried (aborted), as URLs. */
  blocked(page: Page): string[];
  /** Policy refusals seen by the harness's listener in the page and on the console. */
  violations(page: Page): Promise<string[]>;
  /** Asserts no policy refusal and no page error. */
  expectClean(page: Page): Promise<void>;
  /** Pictures the window, or only the area that `elements` cover when some are given. */
  screenshot(page: Page, name: string, ...elements: Locator[]): Promise<void>;
  readonly policy: string;
}

interface PageRecord {
  blocked: string[];
  consoleRefusals: string[];
  errors: string[];
}

let standInScript: Promise<string> | undefined;

// The stand-in compiled on its own, then installed where the shell puts its bridge.
function standIn(): Promise<string> {
  standInScript ??= (async () => {
    const path = fileURLToPath(new URL('../src/test/nativeStandIn.ts', import.meta.url));
    const { readFile } = await import('node:fs/promises');
    const compiled = await transformWithEsbuild(await readFile(path, 'utf8'), path, {
      format: 'iife',
      globalName: '__quillonStandInModule',
      target: 'es2022',
    });
    return `${compiled.code}
;(() => {
  const native = __quillonStandInModule.createNativeStandIn();
  Object.defineProperty(window, '__quillonNative', { value: native });
  window.webkit = { messageHandlers: { bridge: { postMessage: native.postMessage } } };
})();`;
  })();
  return standInScript;
}

// Installed before the page's own scripts, so that refusals during the load are seen too.
function watchViolations() {
  const seen: { directive: string; blocked: string }[] = [];
  Object.defineProperty(window, '__quillonViolations', { value: seen });
  document.addEventListener('securitypolicyviolation', (event) => {
    seen.push({ directive: event.effectiveDirective || event.violatedDirective, blocked: event.blockedURI });
  });
}

const FLAG_PICTURE = /\/16x12\/[a-z]{2,3}\.png$/;

/** A 16 x 12 PNG of three horizontal bands (8-bit RGB). */
function bandedPicture(bands: readonly [number, number, number][]): Buffer {
  const [width, height] = [16, 12];
  const rows = Buffer.alloc(height * (1 + width * 3));
  for (let y = 0; y < height; y += 1) {
    const colour = bands[Math.floor((y * bands.length) / height)];
    for (let x = 0; x < width; x += 1) rows.set(colour, y * (1 + width * 3) + 1 + x * 3);
  }
  const chunk = (type: string, data: Buffer) => {
    const body = Buffer.concat([Buffer.from(type, 'latin1'), data]);
    const length = Buffer.alloc(4);
    length.writeUInt32BE(data.length);
    const crc = Buffer.alloc(4);
    crc.writeUInt32BE(crc32(body));
    return Buffer.concat([length, body, crc]);
  };
  const header = Buffer.alloc(13);
  header.writeUInt32BE(width, 0);
  header.writeUInt32BE(height, 4);
  header.set([8, 2, 0, 0, 0], 8);
  return Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk('IHDR', header),
    chunk('IDAT', deflateSync(rows)),
    chunk('IEND', Buffer.alloc(0)),
  ]);
}

function isLoopback(url: string): boolean {
  try {
    const { protocol, hostname } = new URL(url);
    if (protocol === 'data:' || protocol === 'blob:' || protocol === 'about:') return true;
    return hostname === '127.0.0.1' || hostname === '[::1]' || hostname === 'localhost';
  } catch {
    return false;
  }
}

export function pageHarness(): Harness {
  let browser: Browser;
  let server: PageServer;
  const contexts: BrowserContext[] = [];
  const records = new WeakMap<Page, PageRecord>();

  beforeAll(async () => {
    server = await startPageServer(E2E_DIST);
    browser = await chromium.launch({ executablePath: '/usr/bin/chromium', headless: true, args: CHROMIUM_ARGS });
    mkdirSync(ARTIFACTS, { recursive: true });
  });
  afterAll(async () => {
    await browser?.close();
    await server?.close();
  });
  afterEach(async () => {
    await Promise.all(contexts.splice(0).map((c) => c.close()));
  });

  const record = (page: Page) => records.get(page)!;

  const harness: Harness = {
    get policy() {
      return server.lastPolicy;
    },
    async open(options = {}) {
      const { key = KEY, config = {}, width = WINDOW.width, height = WINDOW.height, setup, setupArg } = options;
      const context = await browser.newContext({
        viewport: { width, height },
        deviceScaleFactor: options.scale ?? 1,
        serviceWorkers: 'block',
      });
      contexts.push(context);
      const rec: PageRecord = { blocked: [], consoleRefusals: [], errors: [] };
      const flag = bandedPicture([
        [0, 0, 0],
        [221, 0, 0],
        [255, 206, 0],
      ]);
      await context.route('**/*', (route) => {
        const url = route.request().url();
        if (isLoopback(url)) return route.continue();
        if (options.servedFlags && FLAG_PICTURE.test(url)) {
          return route.fulfill({ status: 200, contentType: 'image/png', body: flag });
        }
        rec.blocked.push(url);
        return route.abort('blockedbyclient');
      });
      await context.routeWebSocket(/.*/, (socket) => {
        if (isLoopback(socket.url())) {
          socket.connectToServer();
          return;
        }
        rec.blocked.push(socket.url());
        void socket.close();
      });
      await context.addInitScript(watchViolations);
      await context.addInitScript({ content: await standIn() });
      await context.addInitScript(
        ({ key, config }) => {
          const native = (window as unknown as { __quillonNative: PageNative }).__quillonNative;
          native.handle('get_secure_setting', () => {
            if (key === null) throw 'Credential not found: no entry';
            return key;
          });
          native.handle('load_config', () => config);
          native.handle('get_app_audio_sessions', () => []);
          native.handle('get_mic_devices', () => []);
        },
        { key, config: { ...defaultConfig, ...config } },
      );
      if (setup) {
        // The function's own text, called in the page with the stand-in and the argument as JSON.
        const call = `(${setup.toString()})(window.__quillonNative, ${JSON.stringify(setupArg ?? null)});`;
        await context.addInitScript({ content: call });
      }
      const page = await context.newPage();
      // Fail fast and say where: a test's own limit would only say that it took too long.
      page.setDefaultTimeout(15000);
      records.set(page, rec);
      page.on('console', (message) => {
        const text = message.text();
        if (/Content Security Policy|\[CSP\]/.test(text)) rec.consoleRefusals.push(text);
      });
      page.on('pageerror', (error) => rec.errors.push(String(error)));
      await page.goto(`${server.origin}/index.html`);
      await page.locator('html[data-theme]').waitFor({ state: 'attached' });
      return page;
    },
    invoked: (page, name) =>
      page.evaluate(
        (n) => (window as unknown as { __quillonNative: { invoked(n: string): Record<string, unknown>[] } }).__quillonNative.invoked(n),
        name,
      ),
    calls: (page) =>
      page.evaluate(() => (window as unknown as { __quillonNative: { calls: RecordedCall[] } }).__quillonNative.calls),
    emit: (page, event, payload) =>
      page.evaluate(({ event, payload }) => window.__quillonEvent?.({ event, payload }), { event, payload }),
    emitTogether: (page, events) =>
      page.evaluate((list) => {
        for (const [event, payload] of list) window.__quillonEvent?.({ event, payload });
      }, events),
    blocked: (page) => [...record(page).blocked],
    async violations(page) {
      const seen = await page.evaluate(
        () => (window as unknown as { __quillonViolations?: { directive: string; blocked: string }[] }).__quillonViolations ?? [],
      );
      return [...seen.map((v) => `${v.directive} ${v.blocked}`), ...record(page).consoleRefusals];
    },
    async expectClean(page) {
      expect(await harness.violations(page)).toEqual([]);
      expect(record(page).errors).toEqual([]);
    },
    async screenshot(page, name, ...elements) {
      const boxes = await Promise.all(elements.map(async (e) => (await e.boundingBox())!));
      const margin = 4;
      const clip =
        boxes.length === 0
          ? undefined
          : {
              x: Math.min(...boxes.map((b) => b.x)) - margin,
              y: Math.min(...boxes.map((b) => b.y)) - margin,
              width: Math.max(...boxes.map((b) => b.x + b.width)) - Math.min(...boxes.map((b) => b.x)) + 2 * margin,
              height: Math.max(...boxes.map((b) => b.y + b.height)) - Math.min(...boxes.map((b) => b.y)) + 2 * margin,
            };
      await page.screenshot({ path: `${ARTIFACTS}${name}.png`, animations: 'disabled', clip });
    },
  };
  return harness;
}
