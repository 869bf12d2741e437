// The page's one road to the native side: commands out, events in.
//
// Wire protocol (the native shell implements the other end):
// - page → native: `window.webkit.messageHandlers.bridge.postMessage(message)` where message is
//   `{kind: "invoke", command, args}` for the program's own commands or `{kind: "shell", op, args}`
//   for the shell's window, dialog and URL operations. postMessage answers with a promise that
//   resolves to an envelope `{ok: true, value}` or `{ok: false, error}`.
// - native → page: the shell evaluates `window.__quillonEvent({event, payload})`.
//
// Every failure reaches the caller as a rejection whose value is the error (usually its text);
// nothing here throws synchronously.

export type UnlistenFn = () => void;

/** What a listener receives; handlers read only `payload`. */
export interface BridgeEvent<T = unknown> {
  event: string;
  payload: T;
}

export type EventHandler<T = unknown> = (event: BridgeEvent<T>) => void;

interface ScriptMessageHandler {
  postMessage(message: unknown): Promise<unknown> | unknown;
}

interface BridgeWindow {
  webkit?: { messageHandlers?: { bridge?: ScriptMessageHandler } };
  __quillonEvent?: (message: unknown) => void;
}

declare global {
  interface Window {
    /** Entry point of native → page events (see the protocol above). */
    __quillonEvent?: (message: unknown) => void;
  }
}

export const BRIDGE_UNAVAILABLE = 'Native bridge unavailable';
export const MALFORMED_REPLY = 'Malformed reply from the native side';

function bridgeWindow(): BridgeWindow | undefined {
  return typeof window === 'undefined' ? undefined : (window as unknown as BridgeWindow);
}

// A rejection of postMessage itself carries an Error; callers expect the error's text.
function rejectionText(reason: unknown): unknown {
  if (reason instanceof Error) return reason.message;
  return reason;
}

function isRecord(value: unknown): value is Record<string, unknown> {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

async function send(message: Record<string, unknown>): Promise<unknown> {
  const handler = bridgeWindow()?.webkit?.messageHandlers?.bridge;
  if (!handler || typeof handler.postMessage !== 'function') throw BRIDGE_UNAVAILABLE;
  let reply: unknown;
  try {
    reply = await handler.postMessage(message);
  } catch (reason) {
    throw rejectionText(reason);
  }
  if (!isRecord(reply) || typeof reply.ok !== 'boolean') throw MALFORMED_REPLY;
  if (reply.ok) return reply.value === undefined ? null : reply.value;
  throw reply.error === undefined ? null : reply.error;
}

/**
 * Invokes one of the program's commands. Resolves with the command's JSON result (null when it
 * has none); rejects with its error value (for commands, the error text).
 */
export function invoke<T = unknown>(command: string, args: Record<string, unknown> = {}): Promise<T> {
  return send({ kind: 'invoke', command, args }) as Promise<T>;
}

/** Runs one of the shell's own operations ("window.minimize", "dialog.ask", ...). */
export function shellOp<T = unknown>(op: string, args: Record<string, unknown> = {}): Promise<T> {
  return send({ kind: 'shell', op, args }) as Promise<T>;
}

// Listeners by event name; each registration has its own id so registering one function twice
// gives two listeners, each removed by its own removal function.
const listeners = new Map<string, Map<number, EventHandler>>();
let nextListenerId = 1;

/**
 * Registers `handler` for events named `event`. Answers with the function that removes this
 * registration; calling it more than once is harmless.
 */
export function listen<T = unknown>(event: string, handler: EventHandler<T>): Promise<UnlistenFn> {
  const id = nextListenerId++;
  let forEvent = listeners.get(event);
  if (!forEvent) {
    forEvent = new Map();
    listeners.set(event, forEvent);
  }
  forEvent.set(id, handler as EventHandler);
  return Promise.resolve(() => {
    const current = listeners.get(event);
    if (!current) return;
    current.delete(id);
    if (current.size === 0) listeners.delete(event);
  });
}

/**
 * Hands one event from the native side to every listener registered for it, in registration
 * order. A handler that throws is logged and does not keep the others from running.
 */
export function deliverEvent(message: unknown): void {
  if (!isRecord(message) || typeof message.event !== 'string') return;
  const forEvent = listeners.get(message.event);
  if (!forEvent) return;
  const delivered: BridgeEvent = {
    event: message.event,
    payload: message.payload === undefined ? null : message.payload,
  };
  // A handler may add or remove listeners: one added now hears the next event, one removed now
  // hears nothing more (as with DOM event listeners).
  for (const [id, handler] of [...forEvent.entries()]) {
    if (!forEvent.has(id)) continue;
    try {
      handler(delivered);
    } catch (error) {
      console.error(`Failed to handle event ${message.event}:`, error);
    }
  }
}

const target = bridgeWindow();
if (target) target.__quillonEvent = deliverEvent;
