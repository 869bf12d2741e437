// The self-updater's commands.
import { invoke } from '../../../lib/bridge';

/** The offered update, handed back unchanged to `download_update`. */
export interface UpdateInfo {
  version: string;
  notes: string;
  url: string;
  sha256: string;
  pubDate: string;
}

/** "update-progress" while the installer downloads. */
export interface UpdateProgress {
  downloaded: number;
  total: number;
  status: string;
}

export const checkForUpdate = () => invoke<UpdateInfo | null>('check_for_update');
/** The verified installer's path. */
export const downloadUpdate = (info: UpdateInfo) =>
  invoke<string>('download_update', { info: info as unknown as Record<string, unknown> });
/** Starts the installer; the process ends shortly after. */
export const installUpdate = (installerPath: string) => invoke<null>('install_update', { installerPath });
