/** A microphone's name as listed: the word "Microphone" removed in any case, then trimmed. */
export function micLabel(name: string): string {
  return name.replace(/microphone/gi, '').trim();
}
