// The translation engine's commands as the session controller uses them.
import { invoke } from '../../../lib/bridge';

export interface StartTranslationArgs {
  targetLang: string;
  sourceLang: string;
  mode: string;
  voice: string;
  serverUrl: string;
  apiKey: string;
  platform: string;
  deviceName: string;
  inputMode: string;
  appPid: number | null;
  agentText: string | null;
}

/** Answers null once the engine thread runs; rejects with "Already running" unless idle. */
export const startTranslation = (args: StartTranslationArgs) =>
  invoke<null>('start_translation', args as unknown as Record<string, unknown>);
export const stopTranslation = () => invoke<null>('stop_translation');
/** "MM:SS", or "HH:MM:SS" from one hour on. */
export const getSessionTime = () => invoke<string>('get_session_time');
export const wasUserStopped = () => invoke<boolean>('was_user_stopped');

/** A line for the native log; never awaited, its failure is of no interest. */
export function diagLog(msg: string): void {
  invoke('diag_log', { msg }).catch(() => {});
}
