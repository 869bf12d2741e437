// Engine states as the page shows them, and the volume curve of a session's start.

export type EngineStateText = 'Idle' | 'Connecting' | 'Streaming' | 'Stopping' | 'Error' | (string & {});

const STATUS_TEXT: Record<string, string> = {
  Idle: 'Ready',
  Connecting: 'Connecting...',
  Streaming: 'Translating',
  Stopping: 'Stopping...',
  Error: 'Error',
};

/** The status label of an engine state; any unknown state reads "Unknown". */
export function statusText(engineState: string): string {
  return Object.hasOwn(STATUS_TEXT, engineState) ? STATUS_TEXT[engineState] : 'Unknown';
}

/** A session is under way: levels shown, source pickers hidden. */
export const isSessionActive = (state: string) => state === 'Connecting' || state === 'Streaming' || state === 'Stopping';

/** The button offers Stop. */
export const showsStop = (state: string) => state === 'Connecting' || state === 'Streaming';

/** Ease-in-out gain of the fade-in at progress p (clamped to 0..1): 0 → 0, 0.5 → 0.5, 1 → 1. */
export function fadeGain(progress: number): number {
  const p = Math.min(Math.max(progress, 0), 1);
  return p < 0.5 ? 2 * p * p : 1 - (2 - 2 * p) ** 2 / 2;
}
