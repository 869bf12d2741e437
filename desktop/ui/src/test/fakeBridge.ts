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
import { type NativeStandIn, createNativeStandIn } from './nativeStandIn';

export type { FakeHandler, RecordedCall } from './nativeStandIn';

export interface FakeBridge extends Omit<NativeStandIn, 'postMessage'> {
  /** Delivers an event as the native side does, inside React's act(). */
  emit(event: string, payload: unknown): void;
  /** Delivers several events inside one act(), so React renders only after the last of them. */
  emitTogether(events: readonly [string, unknown][]): void;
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
  const native = createNativeStandIn();
  const host = window as unknown as WebkitHost;
  const previous = host.webkit;
  host.webkit = { messageHandlers: { bridge: { postMessage: native.postMessage } } };

  const flush = async () => {
    await act(async () => {
      for (let i = 0; i < 10; i += 1) await Promise.resolve();
    });
  };

  return {
    calls: native.calls,
    handle: native.handle,
    invoked: native.invoked,
    names: native.names,
    emit: (event, payload) => {
      act(() => {
        deliverEvent({ event, payload: structuredClone(payload) });
      });
    },
    emitTogether: (events) => {
      act(() => {
        for (const [event, payload] of events) deliverEvent({ event, payload: structuredClone(payload) });
      });
    },
    flush,
    uninstall: () => {
      host.webkit = previous;
    },
  };
}
