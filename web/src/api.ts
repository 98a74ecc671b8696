// Every call of the panel's JSON API goes through here: same origin only,
// and every failure comes back as words the user can read.
import type { Method, ReplyOf } from './routes';

// `thrown`: the answer carried the header EXCEPTION_WHAT, which the server
// adds only when its route stopped at an exception (a reply of the platform
// it could not read, say) rather than answering the status on purpose.
export type ApiResult<T> =
  | { ok: true; status: number; data: T | null }
  | { ok: false; status: number; error: string; thrown: boolean };

const statusWords: Record<number, string> = {
  400: '请求无效，或当前条件不满足',
  401: '无法执行：没有这个任务，或它已完成',
  403: '请求被拒绝（只接受来自面板本身的请求）',
  404: '找不到请求的内容',
  405: '已达到上限',
  500: '程序内部出错',
};

// A route that changes the game or a setting answers 500 when its change
// could not be written: nothing of it was kept.
export const notStored = '存档写入失败，这次的更改没有保存，请稍后再试';

// The text shown for a failed answer. `context` may refine the generic text
// for a route whose Part gives a status a specific meaning.
export function describeError(status: number, context?: Record<number, string>): string {
  if (status === 0) return '无法连接到 Zibu（程序可能已退出）';
  const specific = context?.[status];
  if (specific) return specific;
  return statusWords[status] ?? `请求失败（HTTP ${status}）`;
}

export interface RequestOptions {
  body?: unknown;
  // Status texts for this route, in place of the generic ones.
  errors?: Record<number, string>;
  // Treat an empty 200 as a failure with this text.
  emptyIsError?: string;
  signal?: AbortSignal;
}

export type Fetcher = (input: string, init?: RequestInit) => Promise<Response>;

let fetcher: Fetcher = (input, init) => fetch(input, init);

// Tests put a fake in place of the browser's fetch.
export function setFetcher(f: Fetcher): void {
  fetcher = f;
}

// The one place answers are read: the reply's type is the route's own
// (routes.ts), never one a caller picks.
export async function request<M extends Method, P extends string>(
  method: M,
  path: P,
  options: RequestOptions = {},
): Promise<ApiResult<ReplyOf<M, P>>> {
  type T = ReplyOf<M, P>;
  const init: RequestInit = { method, credentials: 'same-origin', signal: options.signal };
  if (options.body !== undefined) {
    init.body = JSON.stringify(options.body);
    init.headers = { 'Content-Type': 'application/json' };
  }
  let response: Response;
  try {
    response = await fetcher(path, init);
  } catch {
    return { ok: false, status: 0, error: describeError(0), thrown: false };
  }
  if (!response.ok) {
    return {
      ok: false,
      status: response.status,
      error: describeError(response.status, options.errors),
      thrown: response.headers.has('EXCEPTION_WHAT'),
    };
  }
  let text: string;
  try {
    text = await response.text();
  } catch {
    return { ok: false, status: 0, error: describeError(0), thrown: false };
  }
  if (text.length === 0) {
    if (options.emptyIsError)
      return { ok: false, status: response.status, error: options.emptyIsError, thrown: false };
    return { ok: true, status: response.status, data: null };
  }
  try {
    return { ok: true, status: response.status, data: JSON.parse(text) as T };
  } catch {
    return { ok: false, status: response.status, error: '程序返回了无法识别的内容', thrown: false };
  }
}
