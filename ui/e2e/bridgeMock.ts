// A stand-in for the desktop shell's bridge, installed in the page before its scripts run.
// `installBridgeMock` is serialised into the page by addInitScript, so it must not use anything outside itself.

export interface MockScenario {
  /** Answers by command, or by "command:period" for the breakdowns. */
  answers: Record<string, unknown>;
  /** Error strings by the same keys; a failing command rejects with its string. */
  failures?: Record<string, string>;
  /** Commands (same keys) whose answers wait until `release` is called. */
  held?: string[];
}

export interface RecordedCall {
  command: string;
  args: Record<string, unknown>;
}

export interface BridgeMockHandle {
  calls: RecordedCall[];
  emit(event: string, payload: unknown): void;
  release(key?: string): void;
  setAnswer(key: string, value: unknown): void;
  setFailure(key: string, message: string | null): void;
  hold(key: string): void;
  listenerCount(event: string): number;
}

declare global {
  interface Window {
    __velmoraMock: BridgeMockHandle;
  }
}

export function installBridgeMock(scenario: MockScenario): void {
  const answers: Record<string, unknown> = { ...scenario.answers };
  const failures: Record<string, string> = { ...(scenario.failures ?? {}) };
  const held = new Set(scenario.held ?? []);
  const waiting: { key: string; settle: () => void }[] = [];
  const listeners = new Map<string, Set<(event: { event: string; payload: unknown }) => void>>();
  const calls: RecordedCall[] = [];

  const keyOf = (command: string, args: Record<string, unknown>) =>
    typeof args.period === "string" ? `${command}:${args.period}` : command;

  const answer = (command: string, key: string, args: Record<string, unknown>) =>
    new Promise<unknown>((resolve, reject) => {
      const settle = () => {
        if (key in failures) {
          reject(failures[key]);
          return;
        }
        // The real store keeps what was saved; the next get_settings reads it back.
        if (command === "save_settings") answers.get_settings = structuredClone(args.settings);
        const value = key in answers ? answers[key] : null;
        resolve(value === undefined ? null : structuredClone(value));
      };
      if (held.has(key)) waiting.push({ key, settle });
      else setTimeout(settle, 0);
    });

  const handle: BridgeMockHandle = {
    calls,
    emit(event, payload) {
      for (const handler of listeners.get(event) ?? []) handler({ event, payload });
    },
    release(key) {
      if (key === undefined) held.clear();
      else held.delete(key);
      for (const entry of waiting.splice(0)) {
        if (held.has(entry.key)) waiting.push(entry);
        else entry.settle();
      }
    },
    setAnswer(key, value) {
      answers[key] = value;
    },
    setFailure(key, message) {
      if (message === null) delete failures[key];
      else failures[key] = message;
    },
    hold(key) {
      held.add(key);
    },
    listenerCount(event) {
      return listeners.get(event)?.size ?? 0;
    },
  };

  window.__velmoraMock = handle;
  window.__VELMORA_IPC__ = {
    invoke(command: string, args: Record<string, unknown>) {
      const copy = structuredClone(args ?? {});
      calls.push({ command, args: copy });
      return answer(command, keyOf(command, copy), copy);
    },
    listen(event: string, handler: (event: { event: string; payload: unknown }) => void) {
      const set = listeners.get(event) ?? new Set();
      set.add(handler);
      listeners.set(event, set);
      return Promise.resolve(() => {
        set.delete(handler);
      });
    },
  };
}
