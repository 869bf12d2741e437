import '@testing-library/jest-dom/vitest';
import { cleanup } from '@testing-library/react';
import { afterEach, beforeEach } from 'vitest';

// Unit tests never reach the network: any request the page would make fails at once.
function refuse(what: string): never {
  throw new Error(`Outside request blocked in tests: ${what}`);
}

beforeEach(() => {
  globalThis.fetch = (input: RequestInfo | URL) =>
    Promise.reject(new Error(`Outside request blocked in tests: ${String(input)}`));
  XMLHttpRequest.prototype.open = function open(_method: string, url: string | URL) {
    refuse(String(url));
  };
  globalThis.WebSocket = class {
    constructor(url: string | URL) {
      refuse(String(url));
    }
  } as unknown as typeof WebSocket;
});

afterEach(() => {
  cleanup();
  window.localStorage.clear();
});

// jsdom has no canvas: answer "no context" quietly (the displays then draw nothing). Tests of
// the drawing hand in a recording context instead.
HTMLCanvasElement.prototype.getContext = (() => null) as typeof HTMLCanvasElement.prototype.getContext;
