// A scripted stand-in for the native side, installed where the real shell puts its bridge
// (window.webkit.messageHandlers.bridge), so tests go through the page's real bridge module:
// envelopes, rejections and event delivery included.
//
//   const bridge = installFakeBridge();
//   bridge.handle('load_config', () => config);          // answer with a value
//   bridge.handle('get_secure_setting', () => { throw 'Credential not found: x'; });  // reject
//   bridge.handle('desktop_browser_auth', () => pending.promise);  // answer later
//   bridge.emit('engine-state', 'Streaming');
//   expect(bridge.invoked('set_volume')).toEqual([{ volume: 1 }]);
//
// Commands and shell operations without a handler answer null.
import { act } from '@testing-library/react';
import { deliverEvent } from '../lib/bridge';

export type FakeHandler = (args: Record<string, unknown>) => unknown;

export interface RecordedCall {
  kind: 'invoke' | 'shell';
  /** The command name, or the shell operation ("window.show"). */
  name: string;
  args: Record<string, unknown>;
}

export interface FakeBridge {
  /** Every call in the order the page sent it. */
  readonly calls: RecordedCall[];
  /** Scripts the answer of a command or shell operation; replaces an earlier script. */
  handle(name: string, handler: FakeHandler): void;
  /** The argument objects of every call of `name`, in order. */
  invoked(name: string): Record<string, unknown>[];
  /** Names of all calls in order. */
  names(): string[];
  /** Delivers an event as the native side does, inside React's act(). */
  emit(event: string, payload: unknown): void;
  /** Lets pending answers and their follow-up work run (inside act()). */
  flush(): Promise<void>;
  uninstall(): void;
}

interface Deferred<T> {
  promise: Promise<T>;
  resolve(value: T): void;
  reject(reason: unknown): void;
}

/** A promise with its settle functions, for answers that a test releases later. */
export function deferred<T = unknown>(): Deferred<T> {
  let resolve!: (value: T) => void;
  let reject!: (reason: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

interface WebkitHost {
  webkit?: unknown;
}

export function installFakeBridge(): FakeBridge {
  const calls: RecordedCall[] = [];
  const handlers = new Map<string, FakeHandler>();
  const host = window as unknown as WebkitHost;
  const previous = host.webkit;

  const postMessage = async (message: unknown) => {
    // A structured clone stands in for the serialisation across the process boundary: the
    // page must not rely on sharing objects with the native side.
    const copy = structuredClone(message) as {
      kind: 'invoke' | 'shell';
      command?: string;
      op?: string;
      args?: Record<string, unknown>;
    };
    const name = (copy.kind === 'invoke' ? copy.command : copy.op) ?? '';
    const args = copy.args ?? {};
    calls.push({ kind: copy.kind, name, args });
    const handler = handlers.get(name);
    try {
      const value = handler ? await handler(args) : null;
      return { ok: true, value: value === undefined ? null : structuredClone(value) };
    } catch (error) {
      return { ok: false, error };
    }
  };

  host.webkit = { messageHandlers: { bridge: { postMessage } } };

  const flush = async () => {
    await act(async () => {
      for (let i = 0; i < 10; i += 1) await Promise.resolve();
    });
  };

  return {
    calls,
    handle: (name, handler) => {
      handlers.set(name, handler);
    },
    invoked: (name) => calls.filter((c) => c.name === name).map((c) => c.args),
    names: () => calls.map((c) => c.name),
    emit: (event, payload) => {
      act(() => {
        deliverEvent({ event, payload: structuredClone(payload) });
      });
    },
    flush,
    uninstall: () => {
      host.webkit = previous;
    },
  };
}
