// The native side's history file commands and the process end.
import { invoke } from '../../../lib/bridge';

/** The remembered save path, or null when none is remembered. */
export const getSavePath = () => invoke<string | null>('get_save_path');
/** "" forgets the path. */
export const setSavePath = (path: string) => invoke<null>('set_save_path', { path });
/** The whole file as text; "" when the file does not exist. */
export const readFileContent = (path: string) => invoke<string>('read_file_content', { path });
/** Writes `content` as the whole file. */
export const saveTranslationsRaw = (path: string, content: string) =>
  invoke<null>('save_translations_raw', { path, content });
/** Ends the process with exit code 0; in practice it never answers. */
export const restartApp = () => invoke<null>('restart_app');
