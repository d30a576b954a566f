import type { IpcEvent, Unlisten, VelmoraBridge } from "../ipc";

interface Pending {
  command: string;
  args: Record<string, unknown>;
  resolve: (value: unknown) => void;
  reject: (error: unknown) => void;
}

/** A bridge whose calls wait until the test answers them, installed as `window.__VELMORA_IPC__`. */
export class FakeBridge implements VelmoraBridge {
  pending: Pending[] = [];
  calls: { command: string; args: Record<string, unknown> }[] = [];
  handlers = new Map<string, Set<(event: IpcEvent) => void>>();
  unlistenCalls = 0;
  private subscriptions: { resolve: (stop: Unlisten) => void; stop: Unlisten }[] = [];
  /** When false, `listen` resolves only on `establishSubscriptions`. */
  subscribeAtOnce = true;

  invoke(command: string, args: Record<string, unknown>): Promise<unknown> {
    this.calls.push({ command, args });
    return new Promise((resolve, reject) => this.pending.push({ command, args, resolve, reject }));
  }

  listen(event: string, handler: (event: IpcEvent) => void): Promise<Unlisten> {
    const set = this.handlers.get(event) ?? new Set();
    this.handlers.set(event, set);
    set.add(handler);
    const stop = () => {
      this.unlistenCalls += 1;
      set.delete(handler);
    };
    if (this.subscribeAtOnce) return Promise.resolve(stop);
    return new Promise((resolve) => this.subscriptions.push({ resolve, stop }));
  }

  establishSubscriptions(): void {
    for (const { resolve, stop } of this.subscriptions.splice(0)) resolve(stop);
  }

  emit(event: string, payload: unknown): void {
    for (const handler of this.handlers.get(event) ?? []) handler({ event, payload });
  }

  callsOf(command: string) {
    return this.calls.filter((call) => call.command === command);
  }

  /** Answers every waiting call of `command`; `answer` gives the value, or an Error to reject with its message. */
  answer(command: string, answer: (args: Record<string, unknown>) => unknown): number {
    const matching = this.pending.filter((call) => call.command === command);
    this.pending = this.pending.filter((call) => call.command !== command);
    for (const call of matching) {
      const value = answer(call.args);
      if (value instanceof Error) call.reject(value.message);
      else call.resolve(value);
    }
    return matching.length;
  }
}
