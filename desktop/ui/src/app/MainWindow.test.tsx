import { render } from '@testing-library/react';
import { afterEach, beforeEach, expect, it } from 'vitest';
import { type FakeBridge, installFakeBridge } from '../test/fakeBridge';
import { MainWindow } from './MainWindow';

let bridge: FakeBridge;
beforeEach(() => {
  bridge = installFakeBridge();
});
afterEach(() => bridge.uninstall());

it('asks the shell to show its window when it mounts, and survives a refusal', async () => {
  bridge.handle('window.show', () => {
    throw 'window.show refused';
  });
  render(<MainWindow />);
  await bridge.flush();
  expect(bridge.calls).toContainEqual({ kind: 'shell', name: 'window.show', args: {} });
});
