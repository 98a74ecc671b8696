// The page's one event stream. Each message names what changed; when the
// stream drops the page shows that it is offline and reconnects with a
// growing delay (1 s, 2 s, 4 s ... at most 30 s), reset once a stream opens.

export interface EventSourceLike {
  onopen: ((ev: Event) => void) | null;
  onmessage: ((ev: MessageEvent) => void) | null;
  onerror: ((ev: Event) => void) | null;
  close(): void;
}

export interface StreamDeps {
  open(url: string): EventSourceLike;
  setTimer(fn: () => void, ms: number): unknown;
  clearTimer(handle: unknown): void;
}

export type StreamState = 'connecting' | 'online' | 'offline';

export const firstDelayMs = 1000;
export const maxDelayMs = 30000;

export class EventStream {
  private source: EventSourceLike | null = null;
  private timer: unknown = null;
  private delay = firstDelayMs;
  private stopped = false;

  constructor(
    private readonly url: string,
    private readonly onEvent: (text: string) => void,
    private readonly onState: (state: StreamState, retryInMs?: number) => void,
    private readonly deps: StreamDeps = browserDeps,
  ) {}

  start(): void {
    this.stopped = false;
    this.connect();
  }

  stop(): void {
    this.stopped = true;
    if (this.timer !== null) this.deps.clearTimer(this.timer);
    this.timer = null;
    this.source?.close();
    this.source = null;
  }

  // The delay the next reconnect will wait.
  nextDelay(): number {
    return this.delay;
  }

  private connect(): void {
    this.timer = null;
    this.onState('connecting');
    let source: EventSourceLike;
    try {
      source = this.deps.open(this.url);
    } catch {
      this.scheduleReconnect();
      return;
    }
    this.source = source;
    source.onopen = () => {
      if (this.source !== source) return;
      this.delay = firstDelayMs;
      this.onState('online');
    };
    source.onmessage = (ev) => {
      if (this.source !== source) return;
      const text = typeof ev.data === 'string' ? ev.data.trim() : '';
      if (text) this.onEvent(text);
    };
    source.onerror = () => {
      if (this.source !== source) return;
      // Take reconnection into our own hands so the offline state shows and
      // the delay grows instead of the browser's fixed retry.
      source.close();
      this.source = null;
      this.scheduleReconnect();
    };
  }

  private scheduleReconnect(): void {
    if (this.stopped) return;
    const wait = this.delay;
    this.delay = Math.min(this.delay * 2, maxDelayMs);
    this.onState('offline', wait);
    this.timer = this.deps.setTimer(() => this.connect(), wait);
  }
}

const browserDeps: StreamDeps = {
  open: (url) => new EventSource(url),
  setTimer: (fn, ms) => setTimeout(fn, ms),
  clearTimer: (h) => clearTimeout(h as ReturnType<typeof setTimeout>),
};

// Which parts of the page an event text asks to refresh.
export function refreshTargets(text: string): Array<'profile' | 'tasks' | 'notify' | 'account'> {
  switch (text) {
    case 'UPDATE':
      // Also sent by the buff refresh every ten seconds: only what is read
      // from memory is fetched again (the account view asks the platform).
      return ['profile', 'tasks'];
    case 'TASK_COMPLETE':
      return ['tasks', 'profile'];
    case 'NOTIFY_UPDATE':
      return ['notify'];
    default:
      return [];
  }
}
