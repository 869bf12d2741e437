import { beforeEach, describe, expect, it } from 'vitest';
import { type FrameClock, HistoryRenderer } from './historyRenderer';

// Frames run only when the test says so, at the timestamp it gives.
class ManualFrames implements FrameClock {
  time = 0;
  private pending = new Map<number, (t: number) => void>();
  private next = 1;
  request(callback: (t: number) => void) {
    const id = this.next++;
    this.pending.set(id, callback);
    return id;
  }
  cancel(id: number) {
    this.pending.delete(id);
  }
  now() {
    return this.time;
  }
  get waiting() {
    return this.pending.size;
  }
  /** Runs the frames pending now, at time `t`. */
  frame(t: number) {
    this.time = t;
    const due = [...this.pending.values()];
    this.pending.clear();
    due.forEach((callback) => callback(t));
  }
  /** Frames every 16 ms until nothing is pending. */
  drain() {
    for (let i = 0; i < 1000 && this.waiting > 0; i += 1) this.frame(this.time + 16);
  }
}

let frames: ManualFrames;
let list: HTMLDivElement;
let agent: boolean;
let history: HistoryRenderer;

beforeEach(() => {
  frames = new ManualFrames();
  list = document.createElement('div');
  document.body.append(list);
  agent = false;
  history = new HistoryRenderer(() => agent, frames);
  history.attach(list);
});

const items = () => [...list.querySelectorAll<HTMLElement>('.history-item')];
/** An item's text as shown, with "|" for each line break. */
const shown = (item: HTMLElement) =>
  [...item.querySelector('.sentence-text')!.childNodes].map((n) => (n.nodeName === 'BR' ? '|' : n.textContent)).join('');

describe('typing', () => {
  it('shows one character per frame, at least 2 ms apart, then the finished form', () => {
    frames.time = 100;
    history.pushDelta('ab');
    const [item] = items();
    expect(item).toHaveClass('typing');
    frames.frame(101);
    expect(shown(item)).toBe('');
    frames.frame(102);
    expect(shown(item)).toBe('a');
    frames.frame(118);
    expect(shown(item)).toBe('ab');
    expect(item).toHaveClass('typing');
    frames.frame(134);
    expect(item).not.toHaveClass('typing');
    expect(frames.waiting).toBe(0);

    // The typed-out item is still in progress: the next delta continues it where it stopped.
    history.pushDelta('c');
    frames.drain();
    expect(items()).toHaveLength(1);
    expect(shown(item)).toBe('abc');
  });

  it('keeps a character outside the basic plane whole', () => {
    history.pushDelta('😀x');
    frames.frame(16);
    expect(shown(items()[0])).toBe('😀');
  });

  it('shows tags and entities of the text as text', () => {
    history.pushDelta('<b>bold</b> &amp; <img src=x onerror=alert(1)>');
    frames.drain();
    history.finishTurn();
    expect(list.querySelector('b, img')).toBeNull();
    expect(shown(items()[0])).toBe('<b>bold</b> &amp; <img src=x onerror=alert(1)>');
  });
});

describe('finished forms', () => {
  const text = 'One. Two\nthree';
  it.each<[string, () => void, string]>([
    ['the last typing frame', () => frames.drain(), 'One.|Two three'],
    ['appendTypedItem', () => history.appendTypedItem('next'), 'One.|Two three'],
    ['breakAtSentence', () => history.breakAtSentence(), 'One.|Two|three'],
    ['finishTurn', () => history.finishTurn(), 'One.|Two|three'],
    ['finishOnIdle', () => history.finishOnIdle(), 'One.|Two|three'],
  ])('%s', (_name, finish, expected) => {
    history.pushDelta(text);
    finish();
    expect(shown(items()[0])).toBe(expected);
    expect(items()[0]).not.toHaveClass('typing');
  });

  it.each([
    ['a break after every mark, the last one too', 'Hi! Who? Me.', 'Hi!|Who?|Me.|'],
    ['a decimal number split after its point', 'Pi is 3.14', 'Pi is 3.|14'],
    ['three full stops end in three breaks', 'Wait...', 'Wait.|.|.|'],
  ])('%s', (_name, text, expected) => {
    history.pushDelta(text);
    history.finishTurn();
    expect(shown(items()[0])).toBe(expected);
  });
});

describe('sentence breaks', () => {
  it('shows a sentence whole at its end and fills a new item with the next delta', () => {
    history.pushDelta('Hello there. ');
    frames.frame(16);
    history.breakAtSentence();
    const [first, second] = items();
    expect(shown(first)).toBe('Hello there.|');
    expect(second).toHaveClass('typing');
    // No typing starts for the empty item: it waits for the next delta.
    frames.drain();
    expect(second).toHaveClass('typing');
    expect(shown(second)).toBe('');

    history.pushDelta('Next');
    frames.drain();
    expect(items()).toHaveLength(2);
    expect(shown(second)).toBe('Next');
  });

  it('changes nothing once the typing has caught up; the next delta continues the item', () => {
    history.pushDelta('Hi.');
    frames.drain();
    history.breakAtSentence();
    history.pushDelta(' More');
    frames.drain();
    expect(items().map(shown)).toEqual(['Hi.|More']);
  });

  it('removes the empty item in progress at the end of the turn', () => {
    history.pushDelta('Done.');
    history.breakAtSentence();
    expect(items()).toHaveLength(2);
    history.finishTurn();
    expect(items().map(shown)).toEqual(['Done.|']);
  });
});

describe('dots-only items in translate mode', () => {
  // An item whose text is only full stops: a sentence break leaves an empty item that the
  // next delta fills.
  function dotsItemInProgress(dots: string) {
    history.pushDelta('Yes.');
    history.breakAtSentence();
    history.pushDelta(dots);
  }

  it.each<[string, () => void]>([
    ['appendTypedItem', () => history.appendTypedItem('next')],
    ['breakAtSentence', () => history.breakAtSentence()],
    ['finishTurn', () => history.finishTurn()],
  ])('removes "..." when %s finishes it', (_name, finish) => {
    dotsItemInProgress('...');
    finish();
    expect(items().some((item) => shown(item).startsWith('.'))).toBe(false);
  });

  it('keeps full stops separated by blanks', () => {
    dotsItemInProgress('. . .');
    history.appendTypedItem('next');
    expect(items().map(shown)).toEqual(['Yes.|', '.|.|.|', '']);
  });

  it('opens no item for a dots-only error or text', () => {
    history.appendTypedItem(' ... ');
    expect(items()).toHaveLength(0);
  });
});

describe('errors and agent mode', () => {
  it('types an error line after finishing the item in progress', () => {
    history.pushDelta('Half a sent');
    history.appendTypedItem('Error: Connect request failed: refused');
    frames.drain();
    expect(items().map(shown)).toEqual(['Half a sent', 'Error: Connect request failed: refused']);
  });

  it('opens a new item for the text that follows an error line, typed or not', () => {
    history.appendNotice('Error: Parse connect response failed');
    history.pushDelta('Xin chào');
    history.pushDelta(' các bạn.');
    frames.drain();
    history.appendNotice('Error: API conflict');
    frames.drain();
    history.pushDelta('Hôm nay.');
    frames.drain();
    expect(items().map(shown)).toEqual([
      'Error: Parse connect response failed',
      'Xin chào các bạn.|',
      'Error: API conflict',
      'Hôm nay.|',
    ]);
  });

  it('shows only the latest text of a turn, and a new item after the turn starts', () => {
    agent = true;
    history.pushDelta('ignored');
    history.appendTypedItem('Error: ignored');
    history.showModelSpeech('first');
    history.showModelSpeech('<i>second</i>');
    history.startModelTurn();
    history.showModelSpeech('third');
    expect(items().map(shown)).toEqual(['<i>second</i>', 'third']);
    expect(items().every((item) => item.classList.contains('model-speech'))).toBe(true);
  });

  it('does nothing without a list element, and starts afresh on a new one', () => {
    history.pushDelta('before');
    history.attach(null);
    history.pushDelta('lost');
    const next = document.createElement('div');
    history.attach(next);
    history.pushDelta('after');
    expect(list.querySelectorAll('.history-item')).toHaveLength(1);
    expect(next.querySelectorAll('.history-item')).toHaveLength(1);
  });
});

describe('following the bottom', () => {
  // A list 1000 px high in a 200 px window, scrolled to `top`.
  function scrolled(top: number) {
    let scrollTop = top;
    Object.defineProperties(list, {
      scrollHeight: { configurable: true, get: () => 1000 },
      clientHeight: { configurable: true, get: () => 200 },
      scrollTop: { configurable: true, get: () => scrollTop, set: (v: number) => (scrollTop = v) },
    });
  }

  it('does not move a view scrolled up by more than 80 px', () => {
    scrolled(719);
    history.followToBottom();
    expect(frames.waiting).toBe(0);
    expect(list.scrollTop).toBe(719);
  });

  it('glides a view within 80 px to the bottom and stops exactly there', () => {
    scrolled(721);
    history.followToBottom();
    history.followToBottom();
    frames.frame(16);
    expect(list.scrollTop).toBeCloseTo(721 + 79 * 0.05);
    frames.drain();
    expect(list.scrollTop).toBe(800);
    expect(frames.waiting).toBe(0);
  });
});
