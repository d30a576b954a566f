// The only module that talks to the desktop shell's bridge, `window.__VELMORA_IPC__`.

export interface IpcEvent<T = unknown> {
  event: string;
  payload: T;
}

export type Unlisten = () => void;

export interface VelmoraBridge {
  invoke(command: string, args: Record<string, unknown>): Promise<unknown>;
  listen(event: string, handler: (event: IpcEvent) => void): Promise<Unlisten>;
}

declare global {
  interface Window {
    __VELMORA_IPC__?: VelmoraBridge;
  }
}

function bridge(): VelmoraBridge {
  const found = window.__VELMORA_IPC__;
  if (!found) throw new Error("IPC bridge unavailable");
  return found;
}

/** Calls one command; resolves with its parsed JSON answer, rejects with its error string. */
export function invoke<T>(command: string, args: Record<string, unknown> = {}): Promise<T> {
  try {
    return bridge().invoke(command, args) as Promise<T>;
  } catch (error) {
    return Promise.reject(error);
  }
}

/** Subscribes to an event sent to this window or to every listener; resolves with the function that ends it. */
export function listen<T>(event: string, handler: (event: IpcEvent<T>) => void): Promise<Unlisten> {
  try {
    return bridge().listen(event, handler as (event: IpcEvent) => void);
  } catch (error) {
    return Promise.reject(error);
  }
}
