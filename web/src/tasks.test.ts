import { describe, expect, it } from 'vitest';
import { Task, formatDuration, progress, secondsLeft } from './tasks';

const task = (over: Partial<Task>): Task => ({
  id: 1,
  title: 't',
  desc: '',
  start_time: 1000,
  end_time: 0,
  cost: 600,
  success: false,
  status: 1,
  repeatable: false,
  requirements: {},
  rewards: {},
  ...over,
});

describe('task timers', () => {
  it.each([
    ['at the start', 1000, 600, 0],
    ['half way', 1300, 300, 0.5],
    ['at the end', 1600, 0, 1],
    ['past the end', 2000, 0, 1],
    ['with the clock set back', 900, 600, 0],
  ])('%s', (_, now, left, share) => {
    const t = task({});
    expect(secondsLeft(t, now)).toBe(left);
    expect(progress(t, now)).toBeCloseTo(share);
  });

  it('never gives NaN for a task that costs nothing', () => {
    expect(progress(task({ cost: 0 }), 1000)).toBe(1);
    expect(secondsLeft(task({ cost: 0 }), 1000)).toBe(0);
  });

  it('counts a finished task as done and an idle one as not started', () => {
    expect(progress(task({ status: 2 }), 0)).toBe(1);
    expect(progress(task({ status: 0 }), 5000)).toBe(0);
    expect(secondsLeft(task({ status: 2 }), 0)).toBe(0);
  });

  it.each([
    [0, '00:00'],
    [59, '00:59'],
    [300, '05:00'],
    [3600, '1:00:00'],
    [86399, '23:59:59'],
    [-5, '00:00'],
  ])('formats %i s as %s', (s, text) => {
    expect(formatDuration(s)).toBe(text);
  });
});
