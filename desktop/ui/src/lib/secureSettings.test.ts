import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { type FakeBridge, installFakeBridge } from '../test/fakeBridge';
import { StorageKey, loadSecureSetting, saveSecureSetting } from './secureSettings';

let bridge: FakeBridge;
beforeEach(() => {
  bridge = installFakeBridge();
});
afterEach(() => bridge.uninstall());

describe('loadSecureSetting', () => {
  it.each<[string, () => unknown, string | null]>([
    ['a stored key', () => 'qn_live_abc', 'qn_live_abc'],
    ['an empty text', () => '', null],
    ['a missing entry', () => {
      throw 'Credential not found: No matching entry found in secure storage';
    }, null],
    ['an answer that is not text', () => 42, null],
  ])('answers %s with %j', async (_name, answer, expected) => {
    bridge.handle('get_secure_setting', answer);
    await expect(loadSecureSetting(StorageKey.ApiKey)).resolves.toBe(expected);
    expect(bridge.invoked('get_secure_setting')).toEqual([{ key: 'apiKey' }]);
  });
});

describe('saveSecureSetting', () => {
  it('stores the value under its name', async () => {
    await saveSecureSetting(StorageKey.ApiKey, 'qn_live_abc');
    expect(bridge.invoked('set_secure_setting')).toEqual([{ key: 'apiKey', value: 'qn_live_abc' }]);
  });

  it('completes without error when the store refuses', async () => {
    bridge.handle('set_secure_setting', () => {
      throw 'Failed to store: locked';
    });
    await expect(saveSecureSetting(StorageKey.ApiKey, 'k')).resolves.toBeUndefined();
  });
});
