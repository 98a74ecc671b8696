// A change the program could not write (500) is shown as such, in words,
// where the change was asked for: never as silence or as a success.
import { render } from 'preact';
import { act } from 'preact/test-utils';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { notStored, setFetcher } from './api';
import { ProfileView } from './Profile';
import { TasksView } from './Tasks';
import { WardrobeView } from './Wardrobe';

const profile = {
  attributes: { speed: 60, endurance: 60, strength: 60, will: 60, intellect: 60, exp: 100000, buycnt: 2 },
  clothes: { current: 0, unlock: [true, true, false] },
  expdiff: 1,
  buffs: [],
  starcnt: 0,
};
const task = {
  id: 2, title: '散步', desc: '', start_time: 0, end_time: 0, cost: 600, success: false, status: 0,
  repeatable: true, requirements: {}, rewards: { speed: 1 },
};

let root: HTMLElement;
let changes: string[];

// GET answers the state above; every change answers 500.
beforeEach(() => {
  root = document.createElement('div');
  document.body.appendChild(root);
  changes = [];
  setFetcher(async (input, init) => {
    const method = init?.method ?? 'GET';
    if (method !== 'GET') {
      changes.push(`${method} ${input}`);
      return new Response(null, { status: 500 });
    }
    if (input === '/api/profile') return new Response(JSON.stringify(profile), { status: 200 });
    if (input === '/api/task') return new Response(JSON.stringify({ list: [task] }), { status: 200 });
    if (input === '/api/parts') return new Response('{}', { status: 200 });
    return new Response(null, { status: 404 });
  });
});

afterEach(() => {
  render(null, root);
  root.remove();
  setFetcher((i, init) => fetch(i, init));
});

// Lets the page's requests and renders run until `done` finds what it waits
// for; the page reads its state in several steps, so a fixed number of turns
// is not enough on a busy machine.
async function until<T>(done: () => T | null | undefined, what: string): Promise<T> {
  for (let i = 0; i < 400; i++) {
    const found = done();
    if (found) return found;
    await act(async () => new Promise((r) => setTimeout(r, 5)));
  }
  throw new Error(`no ${what} in ${root.innerHTML}`);
}

function findButton(label: RegExp): HTMLButtonElement | undefined {
  return [...root.querySelectorAll('button')].find(
    (b) => label.test(b.textContent ?? '') || label.test(b.getAttribute('aria-label') ?? ''),
  );
}

describe('a change that was not stored', () => {
  it.each([
    ['a star', () => <ProfileView />, /^升星$/, 'POST /api/star'],
    ['a purchase', () => <ProfileView />, /购买一点速度/, 'POST /api/attr/speed'],
    ['a revert', () => <ProfileView />, /撤销一点速度/, 'DELETE /api/attr/speed'],
    ['clothes', () => <WardrobeView />, /^服装二$/, 'POST /api/clothes/1'],
    ['a task start', () => <TasksView />, /开始任务 散步/, 'POST /api/task/2/start'],
  ])('%s shows that nothing was kept', async (_, view, label, change) => {
    render(view(), root);
    const target = await until(() => findButton(label), `button ${label}`);
    await act(async () => target.click());
    const alert = await until(() => root.querySelector('[role="alert"]'), 'alert');
    expect(changes).toEqual([change]);
    expect(alert.textContent).toBe(notStored);
    expect(root.querySelector('[role="status"]')).toBeNull();
  });
});
