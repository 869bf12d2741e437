// A loopback HTTP server for the built page, answering as the window's custom scheme does: HTML
// pages come with the shell's page policy header and fresh style nonces (produced by the native
// policy code itself, through the quillon_page_policy tool), other files as they are.
import { execFile } from 'node:child_process';
import { existsSync, readFileSync } from 'node:fs';
import { type Server, createServer } from 'node:http';
import type { AddressInfo } from 'node:net';
import { extname, join, resolve, sep } from 'node:path';
import { fileURLToPath } from 'node:url';
import { promisify } from 'node:util';

const run = promisify(execFile);

const CONTENT_TYPES: Record<string, string> = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
  '.svg': 'image/svg+xml',
  '.png': 'image/png',
  '.jpg': 'image/jpeg',
  '.ico': 'image/x-icon',
  '.json': 'application/json',
  '.woff2': 'font/woff2',
};

export interface PageServer {
  /** "http://127.0.0.1:<port>" */
  readonly origin: string;
  /** The policy header of the last HTML response. */
  readonly lastPolicy: string;
  close(): Promise<void>;
}

/** The policy tool of the debug build unless QUILLON_PAGE_POLICY_TOOL names another one. */
export function policyToolPath(): string {
  const tool =
    process.env.QUILLON_PAGE_POLICY_TOOL ?? fileURLToPath(new URL('../../../build/debug/tools/quillon_page_policy', import.meta.url));
  if (!existsSync(tool)) {
    throw new Error(`${tool} is missing: build it first (cmake --build --preset debug --target quillon_page_policy)`);
  }
  return tool;
}

/** Serves `dist` on 127.0.0.1 (a free port) until closed. */
export async function startPageServer(dist: string, tool = policyToolPath()): Promise<PageServer> {
  const root = resolve(dist);
  let lastPolicy = '';
  const server: Server = createServer((request, response) => {
    void (async () => {
      const path = decodeURIComponent(new URL(request.url ?? '/', 'http://127.0.0.1').pathname);
      const file = resolve(join(root, path === '/' ? 'index.html' : path));
      // Only files inside the page folder, as the shell's asset table holds only those.
      if ((file !== root && !file.startsWith(root + sep)) || !existsSync(file)) {
        response.writeHead(404).end();
        return;
      }
      const type = CONTENT_TYPES[extname(file)] ?? 'application/octet-stream';
      if (extname(file) === '.html') {
        const { stdout } = await run(tool, [file], { maxBuffer: 16 << 20 });
        const newline = stdout.indexOf('\n');
        lastPolicy = stdout.slice(0, newline);
        response.writeHead(200, { 'Content-Type': type, 'Content-Security-Policy': lastPolicy });
        response.end(stdout.slice(newline + 1));
        return;
      }
      response.writeHead(200, { 'Content-Type': type });
      response.end(readFileSync(file));
    })().catch((error: unknown) => {
      response.writeHead(500).end(String(error));
    });
  });
  await new Promise<void>((done) => server.listen(0, '127.0.0.1', done));
  const { port } = server.address() as AddressInfo;
  return {
    origin: `http://127.0.0.1:${port}`,
    get lastPolicy() {
      return lastPolicy;
    },
    close: () => new Promise<void>((done) => server.close(() => done())),
  };
}
