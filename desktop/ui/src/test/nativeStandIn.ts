// The scripted native side behind the fake bridge, shared by the page's unit tests (through
// fakeBridge.ts) and its browser tests (compiled on its own into the page before it loads, so
// this file imports nothing).
//
// It answers postMessage as the shell does: `{ok: true, value}` or `{ok: false, error}`, after a
// structured clone that stands in for the serialisation across the process boundary.

export type FakeHandler = (args: Record<string, unknown>) => unknown;

export interface RecordedCall {
  kind: 'invoke' | 'shell';
  /** The command name, or the shell operation ("window.show"). */
  name: string;
  args: Record<string, unknown>;
}

export interface NativeStandIn {
  /** Every call in the order the page sent it. */
  readonly calls: RecordedCall[];
  /** Scripts the answer of a command or shell operation; replaces an earlier script. */
  handle(name: string, handler: FakeHandler): void;
  /** The argument objects of every call of `name`, in order. */
  invoked(name: string): Record<string, unknown>[];
  /** Names of all calls in order. */
  names(): string[];
  /** The bridge's postMessage. Commands and shell operations without a handler answer null. */
  postMessage(message: unknown): Promise<unknown>;
}

export function createNativeStandIn(): NativeStandIn {
  const calls: RecordedCall[] = [];
  const handlers = new Map<string, FakeHandler>();

  const postMessage = async (message: unknown) => {
    // The page must not rely on sharing objects with the native side.
    const copy = structuredClone(message) as {
      kind: 'invoke' | 'shell';
      command?: string;
      op?: string;
      args?: Record<string, unknown>;
    };
    const name = (copy.kind === 'invoke' ? copy.command : copy.op) ?? '';
    const args = copy.args ?? {};
    calls.push({ kind: copy.kind, name, args });
    const handler = handlers.get(name);
    try {
      const value = handler ? await handler(args) : null;
      return { ok: true, value: value === undefined ? null : structuredClone(value) };
    } catch (error) {
      return { ok: false, error };
    }
  };

  return {
    calls,
    handle: (name, handler) => {
      handlers.set(name, handler);
    },
    invoked: (name) => calls.filter((c) => c.name === name).map((c) => c.args),
    names: () => calls.map((c) => c.name),
    postMessage,
  };
}
