// What a Save writes: the history file is plain UTF-8 text, one block per history text, blocks
// separated by one empty line. Repeated saves append only the texts the file does not hold yet.

export const BLOCK_SEPARATOR = '\n\n';

export const SAVE_FILTERS = [{ name: 'Text Files', extensions: ['txt'] }];

/** The file as found before saving. */
export type ExistingFile =
  | { kind: 'none' }
  | { kind: 'text'; text: string }
  | { kind: 'unreadable'; path: string; error: unknown };

export type SavePlan = { kind: 'write'; content: string; added: number } | { kind: 'refuse'; reason: string };

/** Trimmed non-empty blocks of a history file; any run of two or more newlines separates. */
export function historyBlocks(text: string): string[] {
  return text
    .split(/\n{2,}/)
    .map((block) => block.trim())
    .filter((block) => block !== '');
}

/**
 * The file's new content: its text unchanged, then each history text that equals no block of it.
 * A file that exists but cannot be read is never written over: its content is unknown.
 */
export function planSave(existing: ExistingFile, texts: readonly string[]): SavePlan {
  if (existing.kind === 'unreadable') {
    return { kind: 'refuse', reason: `could not read ${existing.path} (${errorText(existing.error)})` };
  }
  const current = existing.kind === 'text' ? existing.text : '';
  const blocks = new Set(historyBlocks(current));
  const fresh = texts.filter((text) => !blocks.has(text.trim()));
  if (fresh.length === 0) return { kind: 'write', content: current, added: 0 };
  const separator = current.trim() === '' ? '' : BLOCK_SEPARATOR;
  return { kind: 'write', content: current + separator + fresh.join(BLOCK_SEPARATOR), added: fresh.length };
}

const two = (n: number) => String(n).padStart(2, '0');

/** Local time as DDMMYY_HHMMSS.txt, e.g. 141226_210509.txt. */
export function defaultSaveName(now: Date = new Date()): string {
  const date = `${two(now.getDate())}${two(now.getMonth() + 1)}${two(now.getFullYear() % 100)}`;
  const time = `${two(now.getHours())}${two(now.getMinutes())}${two(now.getSeconds())}`;
  return `${date}_${time}.txt`;
}

export function errorText(error: unknown): string {
  if (typeof error === 'string') return error;
  if (error instanceof Error) return error.message;
  return String(error);
}

/** The text of the message box that reports a failed save. */
export function saveFailureText(error: unknown): string {
  const text = errorText(error);
  return text.startsWith('Failed to save: ') ? text : `Failed to save: ${text}`;
}
