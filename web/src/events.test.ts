import { describe, expect, it } from 'vitest';
import { EventSourceLike, EventStream, StreamState, refreshTargets } from './events';

class FakeSource implements EventSourceLike {
  onopen: ((ev: Event) => void) | null = null;
  onmessage: ((ev: MessageEvent) => void) | null = null;
  onerror: ((ev: Event) => void) | null = null;
  closed = false;
  close() {
    this.closed = true;
  }
  open() {
    this.onopen?.(new Event('open'));
  }
  send(data: string) {
    this.onmessage?.(new MessageEvent('message', { data }));
  }
  fail() {
    this.onerror?.(new Event('error'));
  }
}

function harness() {
  const sources: FakeSource[] = [];
  const timers: Array<{ fn: () => void; ms: number; cleared: boolean }> = [];
  const events: string[] = [];
  const states: Array<[StreamState, number | undefined]> = [];
  const stream = new EventStream(
    '/api/sse',
    (t) => events.push(t),
    (s, ms) => states.push([s, ms]),
    {
      open: () => {
        const s = new FakeSource();
        sources.push(s);
        return s;
      },
      setTimer: (fn, ms) => {
        const t = { fn, ms, cleared: false };
        timers.push(t);
        return t;
      },
      clearTimer: (h) => {
        (h as { cleared: boolean }).cleared = true;
      },
    },
  );
  const fire = () => {
    const t = timers.shift()!;
    if (!t.cleared) t.fn();
  };
  return { stream, sources, timers, events, states, fire };
}

describe('event stream', () => {
  it('passes each message on and reports being online', () => {
    const h = harness();
    h.stream.start();
    h.sources[0].open();
    h.sources[0].send('UPDATE');
    h.sources[0].send('TASK_COMPLETE');
    expect(h.events).toEqual(['UPDATE', 'TASK_COMPLETE']);
    expect(h.states.map((s) => s[0])).toEqual(['connecting', 'online']);
  });

  it('reconnects after a drop with a doubling delay capped at 30 s', () => {
    const h = harness();
    h.stream.start();
    const delays: number[] = [];
    for (let i = 0; i < 7; i++) {
      h.sources[h.sources.length - 1].fail();
      expect(h.sources[h.sources.length - 1].closed).toBe(true);
      delays.push(h.timers[0].ms);
      h.fire();
    }
    expect(delays).toEqual([1000, 2000, 4000, 8000, 16000, 30000, 30000]);
    expect(h.sources).toHaveLength(8);
    expect(h.states.filter((s) => s[0] === 'offline').map((s) => s[1])).toEqual(delays);
  });

  it('starts again from one second once a stream opens', () => {
    const h = harness();
    h.stream.start();
    h.sources[0].fail();
    h.fire();
    h.sources[1].fail();
    h.fire();
    h.sources[2].open();
    h.sources[2].fail();
    expect(h.timers[0].ms).toBe(1000);
  });

  it('ignores a stale source and stops for good', () => {
    const h = harness();
    h.stream.start();
    const first = h.sources[0];
    first.fail();
    h.fire();
    first.send('UPDATE');
    first.fail();
    expect(h.events).toEqual([]);
    expect(h.timers).toHaveLength(0);
    h.stream.stop();
    expect(h.sources[1].closed).toBe(true);
    h.sources[1].fail();
    expect(h.timers).toHaveLength(0);
  });

  it('maps each event text to what it refreshes', () => {
    expect(refreshTargets('UPDATE')).toEqual(['profile', 'tasks']);
    expect(refreshTargets('TASK_COMPLETE')).toEqual(['tasks', 'profile']);
    expect(refreshTargets('NOTIFY_UPDATE')).toEqual(['notify']);
    expect(refreshTargets('SOMETHING')).toEqual([]);
  });
});
