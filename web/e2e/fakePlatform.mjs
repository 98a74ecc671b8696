// A fake of the streaming platform's passport and API hosts, and of the
// project site, for the end-to-end tests: HTTPS on 127.0.0.1 with a self-signed certificate made
// by openssl at start (the program trusts it through ZIBU_CA_FILE). It hands
// out QR login codes, answers the polls of each code with the state the test
// sets, reads the account, takes the logout and gives the latest version. Every request is recorded.
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import https from 'node:https';
import path from 'node:path';

// The platform's poll codes.
export const QrWaiting = 86101;
export const QrScanned = 86090;
export const QrExpired = 86038;

export async function startFakePlatform(folder) {
  fs.mkdirSync(folder, { recursive: true });
  const keyFile = path.join(folder, 'platform.key');
  const certFile = path.join(folder, 'platform.crt');
  execFileSync('openssl', ['req', '-x509', '-newkey', 'ec', '-pkeyopt', 'ec_paramgen_curve:prime256v1', '-nodes',
    '-keyout', keyFile, '-out', certFile, '-days', '2', '-subj', '/CN=127.0.0.1',
    '-addext', 'subjectAltName=IP:127.0.0.1'], { stdio: 'ignore' });

  const platform = {
    caFile: certFile,
    address: '',
    requests: [],
    issued: 0,
    // What a poll of a key answers: a function of the key and how often it
    // was polled (1 for the first poll), giving { code, url }, or { body } for
    // a body sent as it is (a garbled reply).
    pollState: () => ({ code: QrWaiting, url: '' }),
    polls: new Map(),
    account: { mid: 4242, name: '测试账号' },
    accountDown: false,
    // The project site's "/version.txt"; null: the site fails.
    siteVersion: '2.2.5',
    // Answered in place of a code: a status, or a body that is no JSON.
    generateFailure: null,
    requestsTo(p) {
      return this.requests.filter((r) => r.path === p);
    },
  };

  const send = (res, status, body) => {
    res.writeHead(status, { 'Content-Type': 'application/json; charset=utf-8' });
    res.end(typeof body === 'string' ? body : JSON.stringify(body));
  };

  const server = https.createServer({ key: fs.readFileSync(keyFile), cert: fs.readFileSync(certFile) }, (req, res) => {
    let body = '';
    req.on('data', (d) => (body += d));
    req.on('end', () => {
      const url = new URL(req.url, 'https://127.0.0.1');
      platform.requests.push({ method: req.method, path: url.pathname, query: url.searchParams, headers: req.headers, body });
      if (req.method === 'GET' && url.pathname === '/x/passport-login/web/qrcode/generate') {
        if (platform.generateFailure === 'garbled') return send(res, 200, '<html>');
        if (platform.generateFailure) return send(res, platform.generateFailure, '');
        platform.issued += 1;
        const key = `e2e${platform.issued}0123456789abcdef`;
        return send(res, 200, {
          code: 0,
          message: '0',
          data: { url: `https://passport.example.invalid/h5-app/passport/login/scan?navhide=1&qrcode_key=${key}`, qrcode_key: key },
        });
      }
      if (req.method === 'GET' && url.pathname === '/x/passport-login/web/qrcode/poll') {
        const key = url.searchParams.get('qrcode_key') ?? '';
        const count = (platform.polls.get(key) ?? 0) + 1;
        platform.polls.set(key, count);
        const { code, url: loginUrl, body: garbled } = platform.pollState(key, count);
        if (garbled !== undefined) return send(res, 200, garbled);
        return send(res, 200, { code: 0, message: '0', data: { url: loginUrl ?? '', refresh_token: '', timestamp: 0, code, message: '' } });
      }
      if (req.method === 'POST' && url.pathname === '/login/exit/v2') {
        return send(res, 200, { code: 0, status: true, ts: 0, data: { redirectUrl: 'https://example.invalid/' } });
      }
      if (req.method === 'GET' && url.pathname === '/x/space/wbi/acc/info') {
        if (platform.accountDown) return send(res, 503, '');
        if (!String(req.headers.cookie ?? '').includes('SESSDATA=')) return send(res, 200, { code: -101, message: '账号未登录' });
        return send(res, 200, { code: 0, message: '0', data: { mid: platform.account.mid, name: platform.account.name } });
      }
      if (req.method === 'GET' && url.pathname === '/version.txt') {
        if (platform.siteVersion === null) return send(res, 503, '');
        res.writeHead(200, { 'Content-Type': 'text/plain' });
        return res.end(`${platform.siteVersion}\n`);
      }
      send(res, 404, { code: -404, message: '啥都木有' });
    });
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  platform.address = `https://127.0.0.1:${server.address().port}`;
  platform.close = () =>
    new Promise((resolve) => {
      server.closeAllConnections?.();
      server.close(resolve);
    });
  return platform;
}
