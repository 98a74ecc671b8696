// The QR login's polls: a login the program could not keep (a plain 500) ends
// the polling and says that it was not saved; any other failure, the 500 of a
// platform reply the server could not read included, is polled past until the
// code expires; a code still waiting is polled on, and a confirmed one logs in.
import { render } from 'preact';
import { act } from 'preact/test-utils';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { setFetcher } from './api';
import { AccountView, qrLifetimeMs } from './Account';

const pollEveryMs = 2000;

type Answer = () => Response;
const waiting: Answer = () => new Response(JSON.stringify({ success: false }), { status: 200 });
const confirmed: Answer = () => new Response(JSON.stringify({ success: true }), { status: 200 });
// A confirmed login that could not be stored.
const notKept: Answer = () => new Response(null, { status: 500 });
// The route stopped at a reply of the platform it could not read.
const unreadable: Answer = () =>
  new Response(null, { status: 500, headers: { EXCEPTION_WHAT: '"data" is not an object' } });
const busy: Answer = () => new Response(null, { status: 503 });
const dropped: Answer = () => {
  throw new TypeError('Failed to fetch');
};

let root: HTMLElement;
let polls: number;
// The answers of the polls in turn; the last one answers every later poll.
let answers: Answer[];

beforeEach(() => {
  vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'Date'] });
  root = document.createElement('div');
  document.body.appendChild(root);
  polls = 0;
  setFetcher(async (input) => {
    if (input === '/api/account') return new Response(JSON.stringify({ login: false }), { status: 200 });
    if (input === '/api/account/qr') return new Response(JSON.stringify({ url: 'https://q.example/k' }), { status: 200 });
    if (input === '/api/account/qr-status') return answers[Math.min(polls++, answers.length - 1)]();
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

  const alert = () => root.querySelector('[role="alert"]')?.textContent ?? null;
  const status = () => root.querySelector('[role="status"]')?.textContent ?? null;
  const lastPollBeforeExpiry = qrLifetimeMs / pollEveryMs - 1;

  type End = 'not kept' | 'logged in' | 'expired' | 'waiting';
  const cases: { name: string; answers: Answer[]; ms: number; polls: number; end: End }[] = [
    {
      name: 'a login that was not saved stops, and says so',
      answers: [waiting, notKept],
      ms: 2 * pollEveryMs,
      polls: 2,
      end: 'not kept',
    },
    {
      name: 'an unreadable reply of the platform, then the login',
      answers: [waiting, unreadable, confirmed],
      ms: 3 * pollEveryMs,
      polls: 3,
      end: 'logged in',
    },
    {
      name: 'a dropped connection and a busy server, then the login',
      answers: [waiting, dropped, busy, confirmed],
      ms: 4 * pollEveryMs,
      polls: 4,
      end: 'logged in',
    },
    { name: 'a confirmed login', answers: [waiting, confirmed], ms: 2 * pollEveryMs, polls: 2, end: 'logged in' },
    { name: 'a code still waiting', answers: [waiting], ms: 5 * pollEveryMs, polls: 5, end: 'waiting' },
    {
      name: 'unreadable replies until the code expires',
      answers: [waiting, unreadable],
      ms: qrLifetimeMs,
      polls: lastPollBeforeExpiry,
      end: 'expired',
    },
  ];

  it.each(cases)('$name', async (c) => {
    answers = c.answers;
    await startLogin();
    await pass(c.ms);
    expect(polls).toBe(c.polls);
    switch (c.end) {
      case 'not kept':
        expect(alert()).toBe('登录失败：登录信息没有保存（详见 zibu.log）');
        expect(status()).toBeNull();
        expect(button('扫码登录')).toBeDefined();
        break;
      case 'logged in':
        expect(status()).toBe('登录成功');
        expect(alert()).toBeNull();
        break;
      case 'expired':
        expect(alert()).toBe('二维码已过期，请重新获取。');
        expect(status()).toBeNull();
        expect(button('重新获取二维码')).toBeDefined();
        break;
      case 'waiting':
        expect(alert()).toBeNull();
        expect(status()).toBeNull();
        break;
    }
    expect(qrCode() !== null).toBe(c.end === 'waiting');
    // Polling has ended, except for a code still waiting.
    await pass(10 * pollEveryMs);
    expect(polls).toBe(c.end === 'waiting' ? c.polls + 10 : c.polls);
  });
});
