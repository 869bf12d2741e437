// How an item's text is laid out in lines. Items are built from text nodes and line breaks only:
// the text comes from the translation service and is never parsed as markup.

/** Trimmed, one or more full stops and nothing else ("..." but not ". . ."). */
export function isDotsOnly(text: string): boolean {
  return /^\.+$/.test(text.trim());
}

const SENTENCE_MARKS = '.!?';
const isSpace = (c: string) => /\s/.test(c);

/** The shown part of a text being typed: its first `length` UTF-16 units, split at newlines. */
export function typedLines(text: string, length: number): string[] {
  return text.slice(0, length).split('\n');
}

/**
 * A finished text: a line ends after every sentence mark (the white space after it is dropped);
 * any other newline becomes a space or, when `newlineBreaks`, a line end too. So "A. B." gives
 * ["A.", "B.", ""]: a break follows the last mark as well.
 */
export function finishedLines(text: string, newlineBreaks: boolean): string[] {
  const lines = [''];
  let i = 0;
  while (i < text.length) {
    const c = text[i];
    i += 1;
    if (SENTENCE_MARKS.includes(c)) {
      lines[lines.length - 1] += c;
      while (i < text.length && isSpace(text[i])) i += 1;
      lines.push('');
    } else if (c === '\n') {
      if (newlineBreaks) lines.push('');
      else lines[lines.length - 1] += ' ';
    } else {
      lines[lines.length - 1] += c;
    }
  }
  return lines;
}

/** Replaces the element's content with the lines, a `br` between each two. */
export function showLines(element: Element, lines: string[]): void {
  const doc = element.ownerDocument;
  const nodes: Node[] = [];
  lines.forEach((line, index) => {
    if (index > 0) nodes.push(doc.createElement('br'));
    if (line !== '') nodes.push(doc.createTextNode(line));
  });
  element.replaceChildren(...nodes);
}
