import { afterEach, describe, expect, it } from 'vitest';
import { describeError, request, setFetcher } from './api';

function answer(status: number, body: string): Response {
  return new Response(status === 204 ? null : body, { status });
}

afterEach(() => setFetcher((i, init) => fetch(i, init)));

describe('error mapping', () => {
  it.each([400, 401, 403, 404, 405, 500])('has words for %i', (status) => {
    const text = describeError(status);
    expect(text).not.toMatch(/HTTP/);
    expect(text.length).toBeGreaterThan(2);
  });
  it('falls back to the status for an unknown code', () => {
    expect(describeError(418)).toContain('418');
  });
  it('prefers the route’s own words', () => {
    expect(describeError(400, { 400: '经验不足' })).toBe('经验不足');
    expect(describeError(404, { 400: '经验不足' })).toBe(describeError(404));
  });
});

describe('request', () => {
  it('parses a JSON answer and sends the body as JSON', async () => {
    let seen: RequestInit | undefined;
    setFetcher(async (_, init) => {
      seen = init;
      return answer(200, '{"a":1}');
    });
    const r = await request('POST', '/api/x', { body: { uid: '1' } });
    expect(r).toEqual({ ok: true, status: 200, data: { a: 1 } });
    expect(seen?.body).toBe('{"uid":"1"}');
    expect((seen?.headers as Record<string, string>)['Content-Type']).toBe('application/json');
  });

  it('takes an empty 200 as success without data', async () => {
    setFetcher(async () => answer(200, ''));
    expect(await request('POST', '/api/star')).toEqual({ ok: true, status: 200, data: null });
  });

  it('takes an empty 200 as a failure where the route says so', async () => {
    setFetcher(async () => answer(200, ''));
    const r = await request('GET', '/api/account/qr', { emptyIsError: '没有二维码' });
    expect(r).toEqual({ ok: false, status: 200, error: '没有二维码', thrown: false });
  });

  it('turns an error status into words', async () => {
    setFetcher(async () => answer(405, ''));
    const r = await request('POST', '/api/attr/speed', { errors: { 405: '已满' } });
    expect(r).toEqual({ ok: false, status: 405, error: '已满', thrown: false });
  });

  // Only an answer to an exception carries the header.
  it.each([
    [500, { EXCEPTION_WHAT: 'stoi' }, true],
    [500, {}, false],
    [400, { EXCEPTION_WHAT: 'UNKNOWN' }, true],
    [404, {}, false],
  ])('tells a failed %i with the headers %o as thrown: %s', async (status, headers, thrown) => {
    setFetcher(async () => new Response(null, { status, headers }));
    const r = await request('GET', '/api/account/qr-status');
    expect(r).toEqual({ ok: false, status, error: describeError(status), thrown });
  });

  it('reports a dropped connection', async () => {
    setFetcher(async () => {
      throw new TypeError('Failed to fetch');
    });
    const r = await request('GET', '/api/profile');
    expect(r.ok).toBe(false);
    if (!r.ok) expect(r.status).toBe(0);
  });

  it('reports a body that is not JSON', async () => {
    setFetcher(async () => answer(200, '<html>'));
    const r = await request('GET', '/api/profile');
    expect(r.ok).toBe(false);
  });
});
