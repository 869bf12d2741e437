import { afterEach, describe, expect, it, vi } from 'vitest';
import { BRIDGE_UNAVAILABLE, MALFORMED_REPLY, deliverEvent, invoke, listen } from './bridge';

type Post = (message: unknown) => unknown;

function installPost(post: Post) {
  const postMessage = vi.fn(post);
  (window as unknown as { webkit?: unknown }).webkit = { messageHandlers: { bridge: { postMessage } } };
  return postMessage;
}

afterEach(() => {
  delete (window as unknown as { webkit?: unknown }).webkit;
});

describe('invoke', () => {
  it('sends the command with its arguments and resolves with the value of the envelope', async () => {
    const post = installPost(async () => ({ ok: true, value: { theme: 'classic' } }));
    await expect(invoke('save_config', { config: { volume: 0.5 } })).resolves.toEqual({ theme: 'classic' });
    expect(post).toHaveBeenCalledWith({ kind: 'invoke', command: 'save_config', args: { config: { volume: 0.5 } } });
  });

  it('sends an empty argument object for a command without arguments', async () => {
    const post = installPost(async () => ({ ok: true, value: null }));
    await invoke('stop_translation');
    expect(post).toHaveBeenCalledWith({ kind: 'invoke', command: 'stop_translation', args: {} });
  });

  it.each([
    ['a text', { ok: true, value: 'text' }, 'text'],
    ['false', { ok: true, value: false }, false],
    ['zero', { ok: true, value: 0 }, 0],
    ['null', { ok: true, value: null }, null],
    ['no value at all as null', { ok: true }, null],
  ])('resolves with %s', async (_name, envelope, expected) => {
    installPost(async () => envelope);
    await expect(invoke('any')).resolves.toEqual(expected);
  });

  it.each([
    ['the error text unchanged', { ok: false, error: 'Failed to save: disk full' }, 'Failed to save: disk full'],
    ['an error that is not text', { ok: false, error: { code: 7 } }, { code: 7 }],
    ['an empty error text', { ok: false, error: '' }, ''],
    ['a reply that is no envelope', 'surprise', MALFORMED_REPLY],
    ['an envelope without ok', { value: 1 }, MALFORMED_REPLY],
    ['no reply', undefined, MALFORMED_REPLY],
  ])('rejects with %s', async (_name, envelope, expected) => {
    installPost(async () => envelope);
    await expect(invoke('any')).rejects.toEqual(expected);
  });

  it('rejects with the message text when the native side fails the message itself', async () => {
    installPost(() => Promise.reject(new Error('Unknown command: nope')));
    await expect(invoke('nope')).rejects.toBe('Unknown command: nope');
  });

  it('rejects with the message text when posting throws at once', async () => {
    installPost(() => {
      throw new Error('DataCloneError');
    });
    await expect(invoke('any')).rejects.toBe('DataCloneError');
  });

  it('rejects instead of throwing when there is no native bridge', async () => {
    const call = invoke('load_config');
    await expect(call).rejects.toBe(BRIDGE_UNAVAILABLE);
  });
});

describe('events', () => {
  it('delivers the event and its payload to listeners of that name only, in registration order', async () => {
    const heard: string[] = [];
    const offA = await listen<string>('engine-state', (e) => heard.push(`a:${e.event}:${e.payload}`));
    const offB = await listen<string>('engine-state', (e) => heard.push(`b:${e.payload}`));
    const offC = await listen('engine-error', () => heard.push('c'));

    window.__quillonEvent?.({ event: 'engine-state', payload: 'Streaming' });

    expect(heard).toEqual(['a:engine-state:Streaming', 'b:Streaming']);
    offA();
    offB();
    offC();
  });

  it('removes exactly the registration whose removal function was called', async () => {
    const handler = vi.fn();
    const first = await listen('turn-start', handler);
    const second = await listen('turn-start', handler);

    deliverEvent({ event: 'turn-start', payload: null });
    expect(handler).toHaveBeenCalledTimes(2);

    first();
    first();
    deliverEvent({ event: 'turn-start', payload: null });
    expect(handler).toHaveBeenCalledTimes(3);

    second();
    deliverEvent({ event: 'turn-start', payload: null });
    expect(handler).toHaveBeenCalledTimes(3);
  });

  it('keeps delivering to the other listeners when one throws', async () => {
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    const after = vi.fn();
    const offBad = await listen('audio-level', () => {
      throw new Error('bad handler');
    });
    const offGood = await listen('audio-level', after);

    deliverEvent({ event: 'audio-level', payload: { input: 0.5, output: 0.1 } });

    expect(after).toHaveBeenCalledWith({ event: 'audio-level', payload: { input: 0.5, output: 0.1 } });
    expect(error).toHaveBeenCalled();
    offBad();
    offGood();
  });

  it('gives a missing payload as null and ignores messages without an event name', async () => {
    const handler = vi.fn();
    const off = await listen('translation-done', handler);

    deliverEvent({ event: 'translation-done' });
    deliverEvent({ payload: 'x' });
    deliverEvent('translation-done');
    deliverEvent(null);

    expect(handler).toHaveBeenCalledTimes(1);
    expect(handler).toHaveBeenCalledWith({ event: 'translation-done', payload: null });
    off();
  });

  it('does not deliver to a listener removed by an earlier handler of the same event', async () => {
    const late = vi.fn();
    let offLate: () => void = () => {};
    const offEarly = await listen('engine-state', () => offLate());
    offLate = await listen('engine-state', late);

    deliverEvent({ event: 'engine-state', payload: 'Idle' });
    expect(late).not.toHaveBeenCalled();
    offEarly();
  });
});
