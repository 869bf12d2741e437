import { act, screen, within } from '@testing-library/react';
import { beforeEach, describe, expect, it } from 'vitest';
import { type FakeBridge, deferred } from '../../test/fakeBridge';
import { mainWindowHarness } from '../../test/mainWindowHarness';
import type { UpdateInfo } from './api/update';
import { progressPercent } from './UpdateDialog';

const h = mainWindowHarness();
let bridge: FakeBridge;
beforeEach(() => {
  bridge = h.bridge;
});

const OFFER: UpdateInfo = {
  version: '2.1.0',
  notes: 'Faster start.\n<b>not bold</b>',
  url: 'https://updates.invalid/q.exe',
  sha256: 'ab'.repeat(32),
  pubDate: '2026-12-01T00:00:00Z',
};
const dialog = () => screen.queryByRole('dialog', { name: 'Update' });
const press = (name: string) => h.user.click(within(dialog()!).getByRole('button', { name }));

describe('progressPercent', () => {
  it.each([
    [512, 1024, 50],
    [1, 3, 33],
    [2, 3, 67],
    [1, 200, 1],
    [4096, 1, 100],
  ])('%d of %d is %d', (downloaded, total, percent) => {
    expect(progressPercent(downloaded, total)).toBe(percent);
  });
});

describe('update check', () => {
  it.each([
    ['never dismissed', undefined, OFFER, true],
    ['dismissed before', OFFER.pubDate, OFFER, false],
    ['a newer offer than the dismissed one', '2025-01-01', OFFER, true],
    ['an empty stamp with nothing dismissed', undefined, { ...OFFER, pubDate: '' }, false],
    ['no offer', undefined, null, false],
  ])('%s', async (_name, stamp, offer, shown) => {
    if (stamp !== undefined) localStorage.setItem('lexaro.dismissedPubDate', JSON.stringify(stamp));
    bridge.handle('check_for_update', () => offer);
    await h.mount();
    expect(dialog() !== null).toBe(shown);
  });

  it('remembers "Later" for the next start, while this run offers it again after six hours', async () => {
    bridge.handle('check_for_update', () => OFFER);
    await h.mount();
    expect(within(dialog()!).getByText('New version Quillon 2.1.0')).toBeInTheDocument();
    expect(within(dialog()!).getByText(/<b>not bold<\/b>/)).toBeInTheDocument();
    await press('Later');
    expect(dialog()).toBeNull();
    expect(localStorage.getItem('lexaro.dismissedPubDate')).toBe(JSON.stringify(OFFER.pubDate));
    await h.advance(6 * 60 * 60 * 1000);
    expect(bridge.invoked('check_for_update')).toHaveLength(2);
    expect(dialog()).not.toBeNull();
  });
});

describe('UpdateDialog', () => {
  it('downloads with progress, then installs; it cannot be closed meanwhile', async () => {
    const download = deferred<string>();
    bridge.handle('check_for_update', () => OFFER);
    bridge.handle('download_update', () => download.promise);
    await h.mount();
    await press('Update Now');
    expect(bridge.invoked('download_update')).toEqual([{ info: OFFER }]);
    expect(within(dialog()!).getByText('Downloading update...')).toBeInTheDocument();

    bridge.emit('update-progress', { downloaded: 512, total: 1024, status: 'downloading' });
    expect(within(dialog()!).getByText('50%')).toBeInTheDocument();
    bridge.emit('update-progress', { downloaded: 1, total: 0, status: 'downloading' });
    expect(within(dialog()!).getByText('50%')).toBeInTheDocument();
    await h.user.click(dialog()!.parentElement!);
    expect(dialog()).not.toBeNull();

    bridge.emit('update-progress', { downloaded: 1024, total: 1024, status: 'ready' });
    expect(within(dialog()!).getByText('Installing...')).toBeInTheDocument();
    await act(async () => download.resolve('/tmp/q-setup.exe'));
    await bridge.flush();
    expect(bridge.invoked('install_update')).toEqual([{ installerPath: '/tmp/q-setup.exe' }]);
    expect(within(dialog()!).getByText('The app will close and restart with the new version.')).toBeInTheDocument();
    expect(within(dialog()!).queryByRole('button')).toBeNull();
  });

  it.each([
    ['a failed download', 'download_update', 'SHA-256 checksum mismatch — update file corrupted'],
    ['a refused installer', 'install_update', 'Failed to start installer: not found'],
  ])('shows %s with Retry and Close', async (_name, failing, text) => {
    bridge.handle('check_for_update', () => OFFER);
    bridge.handle('download_update', () => '/tmp/q-setup.exe');
    bridge.handle(failing, () => {
      throw text;
    });
    await h.mount();
    await press('Update Now');
    expect(within(dialog()!).getByText('Update failed')).toBeInTheDocument();
    expect(within(dialog()!).getByRole('alert')).toHaveTextContent(text);

    bridge.handle(failing, () => (failing === 'download_update' ? '/tmp/q-setup.exe' : null));
    await press('Retry');
    expect(within(dialog()!).getByText('Installing...')).toBeInTheDocument();
  });

  it('closes from the dimmed area only while offering', async () => {
    bridge.handle('check_for_update', () => OFFER);
    await h.mount();
    await h.user.click(dialog()!.parentElement!);
    expect(dialog()).toBeNull();
    expect(localStorage.getItem('lexaro.dismissedPubDate')).toBe(JSON.stringify(OFFER.pubDate));
  });
});
