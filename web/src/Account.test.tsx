// The QR login's polls: a login the program could not keep (500) ends the
// polling and says that it was not saved; a code still waiting is polled on,
// and a confirmed one logs in.
import { render } from 'preact';
import { act } from 'preact/test-utils';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { setFetcher } from './api';
import { AccountView } from './Account';

const pollEveryMs = 2000;
const waiting = () => new Response(JSON.stringify({ success: false }), { status: 200 });

let root: HTMLElement;
let polls: number;
// The answer of the second and every later poll; the first says "waiting".
let laterPoll: () => Response;

beforeEach(() => {
  vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'Date'] });
  root = document.createElement('div');
  document.body.appendChild(root);
  polls = 0;
  setFetcher(async (input) => {
    if (input === '/api/account') return new Response(JSON.stringify({ login: false }), { status: 200 });
    if (input === '/api/account/qr') return new Response(JSON.stringify({ url: 'https://q.example/k' }), { status: 200 });
    if (input === '/api/account/qr-status') return ++polls === 1 ? waiting() : laterPoll();
    return new Response(null, { status: 404 });
  });
});

afterEach(() => {
  render(null, root);
  root.remove();
  setFetcher((i, init) => fetch(i, init));
  vi.useRealTimers();
});

// Lets the page's requests and renders run, without moving its time.
async function settle() {
  for (let i = 0; i < 20; i++) {
    await act(async () => {
      await vi.advanceTimersByTimeAsync(0);
    });
  }
}

// Moves the page's time on, a poll interval at a time, letting each poll's
// request finish before the next.
async function pass(ms: number) {
  for (let step = 0; step < ms; step += pollEveryMs) {
    await act(async () => {
      await vi.advanceTimersByTimeAsync(Math.min(pollEveryMs, ms - step));
    });
    await settle();
  }
}

function button(label: string): HTMLButtonElement | undefined {
  return [...root.querySelectorAll('button')].find((b) => b.textContent === label);
}

const qrCode = () => root.querySelector('[aria-label="登录二维码"]');

describe('the QR login poll', () => {
  async function startLogin() {
    await act(async () => render(<AccountView />, root));
    await settle();
    const login = button('扫码登录');
    if (!login) throw new Error(root.innerHTML);
    await act(async () => login.click());
    await settle();
    expect(qrCode()).not.toBeNull();
  }

  it('stops at a login that was not saved, and says so', async () => {
    laterPoll = () => new Response(null, { status: 500 });
    await startLogin();
    await pass(2 * pollEveryMs);
    expect(polls).toBe(2);
    expect(root.querySelector('[role="alert"]')?.textContent).toBe('登录失败：登录信息没有保存（详见 zibu.log）');
    expect(root.querySelector('[role="status"]')).toBeNull();
    expect(qrCode()).toBeNull();
    expect(button('扫码登录')).toBeDefined();
    await pass(10 * pollEveryMs);
    expect(polls).toBe(2);
  });

  it('goes on while the code waits', async () => {
    laterPoll = waiting;
    await startLogin();
    await pass(5 * pollEveryMs);
    expect(polls).toBe(5);
    expect(root.querySelector('[role="alert"]')).toBeNull();
    expect(qrCode()).not.toBeNull();
  });

  it('ends with the login once confirmed', async () => {
    laterPoll = () => new Response(JSON.stringify({ success: true }), { status: 200 });
    await startLogin();
    await pass(2 * pollEveryMs);
    expect(root.querySelector('[role="status"]')?.textContent).toBe('登录成功');
    expect(root.querySelector('[role="alert"]')).toBeNull();
    await pass(10 * pollEveryMs);
    expect(polls).toBe(2);
  });
});
