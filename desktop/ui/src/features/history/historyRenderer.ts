// The history list: items created, typed out and finished by hand, outside React's rendering,
// so a typed character costs one rewrite of one element and never a render of the window.
// Everything runs on the page's script thread; at most one typing frame and one follow frame
// are pending at any time.
import { finishedLines, isDotsOnly, showLines, typedLines } from './historyText';

/** The animation-frame clock: frames and `now` share one time base (milliseconds). */
export interface FrameClock {
  request(callback: (timestamp: number) => void): number;
  cancel(handle: number): void;
  now(): number;
}

const browserClock: FrameClock = {
  request: (callback) => requestAnimationFrame(callback),
  cancel: (handle) => cancelAnimationFrame(handle),
  now: () => performance.now(),
};

/** A user scrolled up further than this is not pulled back to the bottom. */
export const FOLLOW_LIMIT_PX = 80;
/** The shortest time between two typed characters. */
const MIN_CHAR_INTERVAL_MS = 2;
const FOLLOW_STEP = 0.05;

const SVG_NS = 'http://www.w3.org/2000/svg';
const BUBBLE_PATH = 'M21 15a2 2 0 0 1-2 2H7l-4 4V5a2 2 0 0 1 2-2h14a2 2 0 0 1 2 2z';
const STAR_PATH = 'M12 3l2.5 5.5L20 8.5l-4 4.5 1 6L12 16l-5 3 1-6-4-4.5 5.5-1z';

interface TypingState {
  currentItem: HTMLElement | null;
  fullText: string;
  /** UTF-16 units of fullText shown so far; never splits a surrogate pair. */
  displayedLength: number;
  isTyping: boolean;
  lastCharTime: number;
  /** The item is a notice (an error line): translated text never extends it. */
  notice: boolean;
}

const clearedTyping = (): TypingState => ({
  currentItem: null,
  fullText: '',
  displayedLength: 0,
  isTyping: false,
  lastCharTime: 0,
  notice: false,
});

function createItem(doc: Document, classes: string, iconPath: string): HTMLElement {
  const item = doc.createElement('div');
  item.className = classes;
  const text = doc.createElement('div');
  text.className = 'text';
  const icon = doc.createElementNS(SVG_NS, 'svg');
  icon.setAttribute('class', 'sentence-icon');
  icon.setAttribute('viewBox', '0 0 24 24');
  icon.setAttribute('fill', 'none');
  icon.setAttribute('stroke', 'currentColor');
  icon.setAttribute('stroke-width', '1.5');
  icon.setAttribute('stroke-linecap', 'round');
  icon.setAttribute('stroke-linejoin', 'round');
  icon.setAttribute('aria-hidden', 'true');
  const path = doc.createElementNS(SVG_NS, 'path');
  path.setAttribute('d', iconPath);
  icon.append(path);
  const sentence = doc.createElement('span');
  sentence.className = 'sentence-text';
  text.append(icon, sentence);
  item.append(text);
  return item;
}

const sentenceText = (item: Element) => item.querySelector('.sentence-text');

/** Non-empty trimmed text of each item, in list order (a line break adds no character). */
export function collectHistoryTexts(list: Element | null): string[] {
  if (!list) return [];
  const texts: string[] = [];
  for (const item of list.querySelectorAll('.history-item')) {
    const text = sentenceText(item)?.textContent?.trim() ?? '';
    if (text !== '') texts.push(text);
  }
  return texts;
}

export class HistoryRenderer {
  private list: HTMLElement | null = null;
  private observer: MutationObserver | null = null;
  private typing: TypingState = clearedTyping();
  private typingFrame: number | null = null;
  private followFrame: number | null = null;
  private modelSpeechItem: HTMLElement | null = null;

  constructor(
    private readonly isAgentMode: () => boolean,
    private readonly clock: FrameClock = browserClock,
  ) {}

  /** The list element now rendered (null when none): a new element starts with nothing typing. */
  attach(list: HTMLElement | null): void {
    if (list === this.list) return;
    this.observer?.disconnect();
    this.observer = null;
    this.cancelTypingFrame();
    this.cancelFollowFrame();
    this.typing = clearedTyping();
    this.modelSpeechItem = null;
    this.list = list;
    if (list && typeof MutationObserver !== 'undefined') {
      this.observer = new MutationObserver(() => this.followToBottom());
      this.observer.observe(list, { childList: true, subtree: true });
    }
  }

  /** Unmount: nothing is drawn any more. */
  dispose(): void {
    this.attach(null);
  }

  get element(): HTMLElement | null {
    return this.list;
  }

  /** Appends translated text to the item in progress, or opens one. Translate mode only. */
  pushDelta(text: string): void {
    if (!this.list || this.isAgentMode()) return;
    const item = this.typing.currentItem;
    if (!item || this.typing.notice) {
      this.appendTypedItem(text);
      return;
    }
    this.typing.fullText += text;
    item.classList.add('typing');
    this.typing.isTyping = true;
    this.typing.lastCharTime = this.clock.now();
    this.cancelTypingFrame();
    this.requestTypingFrame();
  }

  /** Finishes the item in progress and opens a new one typing `text` from its start. */
  appendTypedItem(text: string): void {
    const list = this.list;
    if (!list || this.isAgentMode() || isDotsOnly(text)) return;
    this.cancelTypingFrame();
    const previous = this.typing.currentItem;
    if (previous) {
      this.finishItem(previous, this.typing.fullText, false);
      if (isDotsOnly(this.typing.fullText)) previous.remove();
    }
    const item = createItem(list.ownerDocument, 'history-item typing', BUBBLE_PATH);
    list.append(item);
    this.followToBottom();
    this.typing = {
      currentItem: item,
      fullText: text,
      displayedLength: 0,
      isTyping: true,
      lastCharTime: this.clock.now(),
      notice: false,
    };
    this.requestTypingFrame();
  }

  /**
   * appendTypedItem for a notice such as an error line: typed out the same way, but the next
   * translated text opens an item of its own instead of continuing the notice.
   */
  appendNotice(text: string): void {
    this.appendTypedItem(text);
    if (this.typing.currentItem) this.typing.notice = true;
  }

  /** A sentence ended while its item was still typing: show it whole and open an empty item. */
  breakAtSentence(): void {
    const list = this.list;
    const { currentItem, isTyping, fullText } = this.typing;
    if (!list || !currentItem || !isTyping || fullText === '') return;
    this.cancelTypingFrame();
    this.finishItem(currentItem, fullText, true);
    if (!this.isAgentMode() && isDotsOnly(fullText)) {
      currentItem.remove();
      this.typing = clearedTyping();
      return;
    }
    const item = createItem(list.ownerDocument, 'history-item typing', BUBBLE_PATH);
    list.append(item);
    this.followToBottom();
    this.typing = { currentItem: item, fullText: '', displayedLength: 0, isTyping: true, lastCharTime: 0, notice: false };
  }

  /** The model's turn ended: finish and release the item; drop an empty or dots-only last item. */
  finishTurn(): void {
    const list = this.list;
    if (!list) return;
    this.cancelTypingFrame();
    const item = this.typing.currentItem;
    if (item) this.finishItem(item, this.typing.fullText, true);
    this.typing.isTyping = false;
    this.typing.currentItem = null;
    const last = list.lastElementChild;
    const text = last && sentenceText(last);
    if (last && text) {
      const content = text.textContent ?? '';
      if (content.trim() === '' || (!this.isAgentMode() && isDotsOnly(content))) last.remove();
    }
  }

  /** The session ended: finish and release whatever is in progress. */
  finishOnIdle(): void {
    if (!this.list) return;
    this.cancelTypingFrame();
    const item = this.typing.currentItem;
    if (item) {
      if (this.typing.fullText !== '') this.finishItem(item, this.typing.fullText, true);
      else item.classList.remove('typing');
    }
    this.typing.isTyping = false;
    this.typing.currentItem = null;
  }

  /** Agent mode: the turn's one item shows the latest text, as plain text. */
  showModelSpeech(text: string): void {
    const list = this.list;
    if (!list) return;
    if (!this.modelSpeechItem || !this.modelSpeechItem.isConnected) {
      this.modelSpeechItem = createItem(list.ownerDocument, 'history-item model-speech', STAR_PATH);
      list.append(this.modelSpeechItem);
    }
    const target = sentenceText(this.modelSpeechItem);
    if (target) target.textContent = text;
    this.followToBottom();
  }

  /** A new turn of speech: the next model text opens a new item. */
  startModelTurn(): void {
    this.modelSpeechItem = null;
  }

  /** Copies of the list's items, for undoing a clear. */
  snapshotItems(): Node[] {
    return this.list ? [...this.list.childNodes].map((node) => node.cloneNode(true)) : [];
  }

  /** Replaces every item (with copies of `nodes`); nothing stays in progress. */
  replaceItems(nodes: readonly Node[]): void {
    const list = this.list;
    if (!list) return;
    this.cancelTypingFrame();
    this.typing = clearedTyping();
    list.replaceChildren(...nodes.map((node) => node.cloneNode(true)));
  }

  hasItems(): boolean {
    return this.list?.querySelector('.history-item') != null;
  }

  texts(): string[] {
    return collectHistoryTexts(this.list);
  }

  /** Glides the view to the bottom unless the user has scrolled up beyond the follow limit. */
  followToBottom(): void {
    const list = this.list;
    if (!list || this.followFrame !== null || distanceFromBottom(list) > FOLLOW_LIMIT_PX) return;
    const step = () => {
      const current = this.list;
      if (!current || distanceFromBottom(current) > FOLLOW_LIMIT_PX) {
        this.followFrame = null;
        return;
      }
      const target = current.scrollHeight - current.clientHeight;
      const remaining = target - current.scrollTop;
      if (remaining <= 1) {
        current.scrollTop = target;
        this.followFrame = null;
        return;
      }
      current.scrollTop += remaining * FOLLOW_STEP;
      this.followFrame = this.clock.request(step);
    };
    this.followFrame = this.clock.request(step);
  }

  private finishItem(item: HTMLElement, fullText: string, newlineBreaks: boolean): void {
    const text = sentenceText(item);
    if (text) showLines(text, finishedLines(fullText, newlineBreaks));
    item.classList.remove('typing');
  }

  private requestTypingFrame(): void {
    this.typingFrame = this.clock.request((timestamp) => this.typingStep(timestamp));
  }

  private typingStep(timestamp: number): void {
    this.typingFrame = null;
    const state = this.typing;
    const item = state.currentItem;
    if (!state.isTyping || !item) return;
    const text = sentenceText(item);
    if (!text) {
      state.isTyping = false;
      return;
    }
    if (state.displayedLength < state.fullText.length) {
      if (timestamp - state.lastCharTime >= MIN_CHAR_INTERVAL_MS) {
        const codePoint = state.fullText.codePointAt(state.displayedLength) ?? 0;
        state.displayedLength += codePoint > 0xffff ? 2 : 1;
        state.lastCharTime = timestamp;
        showLines(text, typedLines(state.fullText, state.displayedLength));
        this.followToBottom();
      }
      this.requestTypingFrame();
      return;
    }
    showLines(text, finishedLines(state.fullText, false));
    item.classList.remove('typing');
    state.isTyping = false;
  }

  private cancelTypingFrame(): void {
    if (this.typingFrame !== null) this.clock.cancel(this.typingFrame);
    this.typingFrame = null;
  }

  private cancelFollowFrame(): void {
    if (this.followFrame !== null) this.clock.cancel(this.followFrame);
    this.followFrame = null;
  }
}

function distanceFromBottom(list: HTMLElement): number {
  return list.scrollHeight - list.scrollTop - list.clientHeight;
}
