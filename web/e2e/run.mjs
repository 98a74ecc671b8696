// End-to-end tests of the panel page: the real program on a temporary HOME,
// driven through Debian's Chromium. Needs an X display (scripts/test runs it
// under xvfb-run). The passport and API hosts of the platform and the project
// site are a fake on 127.0.0.1 (fakePlatform.mjs); every other platform host points at a closed
// local port, so no request leaves the machine.
//
//   ZIBU_BIN=build/zibu node web/e2e/run.mjs [--shots DIR]
import { execFileSync, spawn } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';
import { createRequire } from 'node:module';
import { QrScanned, QrWaiting, startFakePlatform } from './fakePlatform.mjs';
import { legacyFile } from './legacy.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const root = path.resolve(here, '../..');
const bin = path.resolve(root, process.env.ZIBU_BIN || 'build/zibu');
const shotsArg = process.argv.indexOf('--shots');
const shots = shotsArg > 0 ? path.resolve(process.argv[shotsArg + 1]) : null;
const panel = 'http://localhost:8053';

const home = fs.mkdtempSync(path.join(os.tmpdir(), 'zibu-e2e-'));
const dataDir = path.join(home, 'Documents', 'zibu');
fs.mkdirSync(dataDir, { recursive: true });
// A store carried over from an older release: plenty of experience to spend,
// already at the current data version so nothing is migrated away.
fs.writeFileSync(
  path.join(dataDir, 'zibu.dat'),
  legacyFile([
    ['data.version', 1],
    ['attr.exp', 5000],
    ['attr.speed', 2],
    ['attr.endurance', 1],
    ['attr.strength', 1],
    ['attr.will', 3],
    ['attr.intellect', 4],
  ]),
);

const platform = await startFakePlatform(path.join(home, 'platform'));
const dead = 'https://127.0.0.1:9';
const env = {
  ...process.env,
  HOME: home,
  XDG_CONFIG_HOME: path.join(home, '.config'),
  XDG_DATA_HOME: path.join(home, '.local/share'),
  XDG_CACHE_HOME: path.join(home, '.cache'),
  XDG_RUNTIME_DIR: fs.mkdtempSync(path.join(os.tmpdir(), 'zibu-e2e-run-')),
  ZIBU_CA_FILE: platform.caFile,
  ZIBU_ENDPOINT_API: platform.address,
  ZIBU_ENDPOINT_LIVE: dead,
  ZIBU_ENDPOINT_PASSPORT: platform.address,
  ZIBU_ENDPOINT_SPACE: dead,
  ZIBU_ENDPOINT_MAIN: dead,
  ZIBU_ENDPOINT_LIVEROOM: dead,
  ZIBU_ENDPOINT_POST: dead,
  ZIBU_ENDPOINT_SITE: platform.address,
};
fs.chmodSync(env.XDG_RUNTIME_DIR, 0o700);

let program = null;
let programLog = '';

// `stderr`: where the program's standard error goes; read into programLog
// unless the caller gives a descriptor of its own.
function startProgram(stderr = 'pipe') {
  program = spawn(bin, [], { cwd: root, env, stdio: ['ignore', 'pipe', stderr] });
  program.stdout.on('data', (d) => (programLog += d));
  program.stderr?.on('data', (d) => (programLog += d));
  return waitForPanel();
}

function programEnded() {
  return program.exitCode !== null || program.signalCode !== null;
}

async function stopProgram() {
  if (!program || programEnded()) return;
  const exited = new Promise((resolve) => program.once('exit', resolve));
  program.kill('SIGTERM');
  const timer = setTimeout(() => program.kill('SIGKILL'), 10000);
  await exited;
  clearTimeout(timer);
}

async function waitForPanel() {
  const deadline = Date.now() + 30000;
  while (Date.now() < deadline) {
    if (programEnded()) throw new Error(`the program ended early (${program.exitCode ?? program.signalCode})`);
    try {
      const r = await fetch(`${panel}/api/profile`);
      if (r.ok) return;
    } catch {
      // not listening yet
    }
    await new Promise((r) => setTimeout(r, 200));
  }
  throw new Error('the panel server did not answer within 30 s');
}

// The path of the QR code that the page draws for `text` (same library and
// settings as src/qr.ts).
const qrcode = createRequire(path.join(here, '../package.json'))('qrcode-generator');
function qrPath(text) {
  const qr = qrcode(0, 'M');
  qr.addData(text, 'Byte');
  qr.make();
  return /<path d="([^"]+)"/.exec(qr.createSvgTag({ cellSize: 5, margin: 4, scalable: true }))[1];
}

const readToml = () => fs.readFileSync(path.join(dataDir, 'zibu.toml'), 'utf8');

async function eventually(what, fn, timeoutMs = 8000) {
  const deadline = Date.now() + timeoutMs;
  let last;
  while (Date.now() < deadline) {
    try {
      if (await fn()) return;
    } catch (e) {
      last = e;
    }
    await new Promise((r) => setTimeout(r, 100));
  }
  throw new Error(`timed out: ${what}${last ? ` (${last.message})` : ''}`);
}

const results = [];
const skipped = [];
async function test(name, fn) {
  try {
    await fn();
    results.push([name, true]);
    console.log(`ok   ${name}`);
  } catch (e) {
    results.push([name, false]);
    console.log(`FAIL ${name}: ${e.stack || e}`);
  }
}

// The experience tick lands at the start of every minute and adds to the
// experience that the trade checks read exactly: a trade waits until it is
// clear of the tick, and reads the experience shown just before it.
async function clearOfTheMinuteTick() {
  const now = new Date();
  const second = now.getSeconds() + now.getMilliseconds() / 1000;
  if (second >= 50) await new Promise((resolve) => setTimeout(resolve, (63 - second) * 1000));
  else if (second < 3) await new Promise((resolve) => setTimeout(resolve, (3 - second) * 1000));
}

let browser;
try {
  await startProgram();
  browser = await chromium.launch({
    executablePath: process.env.CHROMIUM || '/usr/bin/chromium',
    headless: true,
    args: ['--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
      '--disable-component-update', '--disable-sync'],
  });
  const context = await browser.newContext({ viewport: { width: 784, height: 1240 }, locale: 'zh-CN' });
  const page = await context.newPage();
  const outside = [];
  page.on('request', (req) => {
    if (!req.url().startsWith(panel) && !req.url().startsWith('data:')) outside.push(req.url());
  });
  await page.goto(`${panel}/index.html`);
  await page.getByTestId('connection').filter({ hasText: '已连接' }).waitFor();

  await test('buying an attribute spends experience and raises the points', async () => {
    const speed = page.getByTestId('attr-speed');
    await speed.filter({ hasText: /^2$/ }).waitFor();
    await clearOfTheMinuteTick();
    // A tick may have come since the start: the trade is read against what
    // the page shows just before it.
    const before = Number(await page.getByTestId('exp').textContent());
    await page.getByRole('button', { name: /购买一点速度/ }).click();
    await speed.filter({ hasText: /^3$/ }).waitFor();
    await page.getByTestId('exp').filter({ hasText: new RegExp(`^${before - 10}$`) }).waitFor();
    await page.getByTestId('cost').filter({ hasText: /^15$/ }).waitFor();
    if (shots) await page.screenshot({ path: path.join(shots, 'profile.png'), fullPage: true });
  });

  await test('taking the purchase back refunds half its cost', async () => {
    await clearOfTheMinuteTick();
    const before = Number(await page.getByTestId('exp').textContent());
    await page.getByRole('button', { name: /撤销一点速度/ }).click();
    await page.getByTestId('attr-speed').filter({ hasText: /^2$/ }).waitFor();
    await page.getByTestId('exp').filter({ hasText: new RegExp(`^${before + 5}$`) }).waitFor();
  });

  await test('an error answer is shown in words and the page keeps working', async () => {
    await page.route('**/api/star', (route) => route.fulfill({ status: 403, body: '' }));
    await page.getByRole('button', { name: '升星' }).click();
    await page.getByRole('alert').filter({ hasText: '请求被拒绝' }).waitFor();
    await page.unroute('**/api/star');
    await page.getByRole('button', { name: /购买一点意志/ }).click();
    await page.getByTestId('attr-will').filter({ hasText: /^4$/ }).waitFor();
  });

  await test('a task starts, shows its progress and is cancelled', async () => {
    await page.getByRole('tab', { name: '任务' }).click();
    const first = page.locator('[data-task]').first();
    const title = (await first.locator('strong').textContent()).trim();
    await first.getByRole('button', { name: /开始任务/ }).click();
    const current = page.getByTestId('current-task');
    await current.filter({ hasText: title }).waitFor();
    await current.locator('progress').waitFor();
    await current.filter({ hasText: '剩余' }).waitFor();
    if (shots) await page.screenshot({ path: path.join(shots, 'tasks.png'), fullPage: true });
    const state = await (await fetch(`${panel}/api/task`)).json();
    if (!state.current || state.current.status !== 1) throw new Error('the server has no running task');
    await current.getByRole('button', { name: '取消任务' }).click();
    await page.getByText('当前没有进行中的任务').waitFor();
    const after = await (await fetch(`${panel}/api/task`)).json();
    if (after.current) throw new Error('the task is still running on the server');
  });

  await test('a part switches on the model', async () => {
    await page.getByRole('tab', { name: '装扮' }).click();
    const glasses = page.getByRole('checkbox', { name: '眼镜' });
    await glasses.waitFor();
    const before = await glasses.isChecked();
    await glasses.click();
    await eventually('the server reports the glasses switched', async () => {
      const parts = await (await fetch(`${panel}/api/parts`)).json();
      return parts.ParamGlasses === !before;
    });
    await eventually('the page shows the switch', async () => (await glasses.isChecked()) === !before);
    // The mouths are one choice; the clothes are chosen only where unlocked.
    await page.getByRole('radio', { name: '嘴型 3' }).click();
    await eventually('the server reports mouth 3 alone', async () => {
      const parts = await (await fetch(`${panel}/api/parts`)).json();
      return parts.ParamMouth3 === true && parts.ParamMouth1 === false;
    });
    await eventually('the page shows mouth 3 chosen', async () =>
      (await page.getByRole('radio', { name: '嘴型 3' }).getAttribute('aria-checked')) === 'true');
    if (!(await page.getByRole('radio', { name: /服装二/ }).isDisabled())) throw new Error('locked clothes can be chosen');
    if (shots) await page.screenshot({ path: path.join(shots, 'wardrobe.png'), fullPage: true });
  });

  await test('a part switched just before the exit is kept across a restart', async () => {
    const before = await (await fetch(`${panel}/api/parts`)).json();
    const posted = await fetch(`${panel}/api/parts`, {
      method: 'POST',
      headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify({ param: 'ParamTail', enable: !before.ParamTail }),
    });
    if (posted.status !== 200) throw new Error(`POST /api/parts answered ${posted.status}`);
    // The exit comes within the switch's half second of fading.
    await stopProgram();
    await startProgram();
    // The panel may answer before the model has loaded: an empty object.
    let after = {};
    await eventually('the model is loaded again', async () => {
      after = await (await fetch(`${panel}/api/parts`)).json();
      return Object.keys(after).length > 0;
    }, 20000);
    const expected = { ...before, ParamTail: !before.ParamTail };
    if (JSON.stringify(after) !== JSON.stringify(expected)) {
      throw new Error(`after the restart ${JSON.stringify(after)}, expected ${JSON.stringify(expected)}`);
    }
  });

  await test('the volume change reaches zibu.toml', async () => {
    await page.getByRole('tab', { name: '设置' }).click();
    const slider = page.locator('input[name="volume"]');
    await slider.waitFor();
    await slider.fill('63');
    await slider.dispatchEvent('change');
    await page.getByTestId('volume').filter({ hasText: '63%' }).waitFor();
    await eventually('zibu.toml holds volume = 63', () => /volume\s*=\s*63\b/.test(readToml()));
  });

  await test('a watched uid is added and removed', async () => {
    const uid = page.locator('input[name="uid"]');
    await uid.fill('12345');
    await page.getByRole('button', { name: '添加关注' }).click();
    await page.getByTestId('watch-list').filter({ hasText: '12345' }).waitFor();
    await eventually('zibu.toml follows 12345', () => /followList\s*=\s*\[[^\]]*['"]12345['"]/.test(readToml()));
    await page.getByRole('button', { name: '取消关注 12345' }).click();
    await page.getByText('还没有关注任何账号').waitFor();
    await eventually('zibu.toml no longer follows 12345', () => !/['"]12345['"]/.test(readToml()));
    await uid.fill('12a');
    await page.getByRole('button', { name: '添加关注' }).click();
    await page.getByRole('alert').filter({ hasText: 'UID 只能是数字' }).waitFor();
  });

  // A folder where the save's temporary file goes: zibu.toml cannot be
  // written, even by root (no permission bit stops root).
  await test('a settings change that zibu.toml cannot take is said so and not made', async () => {
    const blocker = path.join(dataDir, 'zibu.toml.tmp');
    fs.mkdirSync(path.join(blocker, 'x'), { recursive: true });
    try {
      const before = readToml();
      const slider = page.locator('input[name="volume"]');
      await slider.fill('17');
      await slider.dispatchEvent('change');
      const alert = page.getByRole('alert').filter({ hasText: '保存声音设置失败：设置文件 zibu.toml 无法写入，设置没有改变' });
      await alert.waitFor();
      await page.getByTestId('volume').filter({ hasText: '63%' }).waitFor();
      if (shots) await page.locator('fieldset', { has: alert }).screenshot({ path: path.join(shots, 'settings-unwritten.png') });
      const audio = await (await fetch(`${panel}/api/config/audio`)).json();
      if (audio.volume !== 63) throw new Error(`the program took the volume: ${JSON.stringify(audio)}`);
      if (readToml() !== before) throw new Error('zibu.toml changed');
    } finally {
      fs.rmSync(blocker, { recursive: true, force: true });
    }
  });

  await test('a reset marker that cannot be made is said so', async () => {
    const blocker = path.join(dataDir, '.reset.tmp');
    fs.mkdirSync(path.join(blocker, 'x'), { recursive: true });
    try {
      await page.getByRole('tab', { name: '工具' }).click();
      const tools = page.locator('#tools');
      await tools.getByText('下次启动时清空：属性、经验、星级、任务、服装和部件，以及“设置”里的手势快捷方式和“账号”里的平台登录').waitFor();
      await tools.getByRole('button', { name: '重置数据…' }).click();
      await tools.getByRole('button', { name: '确定重置' }).click();
      await tools.getByRole('alert').filter({ hasText: '无法写入重置标记，下次启动时不会重置' }).waitFor();
      if (shots) await page.locator('#tools').screenshot({ path: path.join(shots, 'reset-unwritten.png') });
      if (fs.existsSync(path.join(dataDir, '.reset'))) throw new Error('a marker was made');
    } finally {
      fs.rmSync(blocker, { recursive: true, force: true });
    }
  });

  await test('QR login: the code of the route URL, its polls, expiry, the account and logout', async () => {
    // A page of its own whose clock the test can move past the code's life.
    const context2 = await browser.newContext({ viewport: { width: 784, height: 1240 }, locale: 'zh-CN' });
    const page2 = await context2.newPage();
    page2.on('request', (req) => {
      if (!req.url().startsWith(panel) && !req.url().startsWith('data:')) outside.push(req.url());
    });
    try {
      await page2.clock.install();
      await page2.goto(`${panel}/index.html#account`);
      await page2.getByTestId('connection').filter({ hasText: '已连接' }).waitFor();
      const account = page2.locator('#account');

      // No code: the route answers an empty 200, then a 500; both in words.
      const login = account.getByRole('button', { name: '扫码登录' });
      platform.generateFailure = 502;
      await login.click();
      await account.getByRole('alert').filter({ hasText: '获取登录二维码失败：平台没有回应' }).waitFor();
      platform.generateFailure = 'garbled';
      await login.click();
      await account.getByRole('alert').filter({ hasText: '获取登录二维码失败：平台返回的内容无法识别' }).waitFor();
      platform.generateFailure = null;
      platform.requests.length = 0;

      // The first code is never scanned.
      platform.pollState = () => ({ code: QrWaiting });
      await login.click();
      const qr = account.getByRole('img', { name: '登录二维码' });
      await qr.waitFor();
      const first = platform.requestsTo('/x/passport-login/web/qrcode/generate');
      if (first.length !== 1) throw new Error(`${first.length} codes asked for`);
      const key1 = `e2e10123456789abcdef`;
      const drawn = await qr.locator('svg path').getAttribute('d');
      if (drawn !== qrPath(`https://passport.example.invalid/h5-app/passport/login/scan?navhide=1&qrcode_key=${key1}`))
        throw new Error('the QR code does not encode the URL of /api/account/qr');
      await eventually('the code is polled', () => (platform.polls.get(key1) ?? 0) >= 2, 10000);
      if (shots) await page2.screenshot({ path: path.join(shots, 'account-qr.png'), fullPage: true });

      // Three minutes later the code has expired and polling stops.
      await page2.clock.fastForward('03:01');
      await account.getByRole('alert').filter({ hasText: '二维码已过期' }).waitFor();
      await qr.waitFor({ state: 'detached' });
      const pollsAtExpiry = platform.polls.get(key1);
      await new Promise((r) => setTimeout(r, 3000));
      if (platform.polls.get(key1) !== pollsAtExpiry) throw new Error('the expired code is still polled');

      // A new code: waiting, scanned, a reply cut off inside the login URL
      // (the route answers 500 and the page polls on), then confirmed with
      // the login's cookies.
      const loginUrl = 'https://passport.example.invalid/x/passport-login/web/crossDomain?DedeUserID=4242&DedeUserID__ckMd5=0f1e&Expires=1800000000&SESSDATA=e2e%2Csession&bili_jct=e2ecsrf0&gourl=https%3A%2F%2Fexample.invalid';
      const garbled = `{"code":0,"data":{"code":0,"url":"${loginUrl.slice(0, loginUrl.indexOf('&bili_jct'))}`;
      const key2 = 'e2e20123456789abcdef';
      platform.pollState = (key, count) =>
        key !== key2 ? { code: QrWaiting }
        : count < 2 ? { code: QrWaiting }
        : count < 3 ? { code: QrScanned }
        : count < 4 ? { body: garbled }
        : { code: 0, url: loginUrl };
      const logBefore = programLog.length;
      let falseFailure = false;
      const seeAlert = account.getByRole('alert').filter({ hasText: '登录失败' });
      await account.getByRole('button', { name: '重新获取二维码' }).click();
      await qr.waitFor();
      await eventually('the garbled reply is polled past', async () => {
        if (await seeAlert.count()) falseFailure = true;
        return falseFailure || (platform.polls.get(key2) ?? 0) >= 4;
      }, 20000);
      if (falseFailure) throw new Error(`the page stopped at poll ${platform.polls.get(key2)} with a failure`);
      await account.filter({ hasText: '已登录：测试账号' }).waitFor({ timeout: 20000 });
      if (platform.polls.get(key2) !== 4) throw new Error(`logged in after ${platform.polls.get(key2)} polls`);
      const logged = programLog.slice(logBefore);
      if (!logged.includes('[WARN][PanelServer]Poll QrCode failed 200: the reply is not JSON'))
        throw new Error(`no line for the unreadable reply:\n${logged}`);
      if (logged.includes('SESSDATA')) throw new Error('the unreadable reply was logged');
      await account.filter({ hasText: 'UID 4242' }).waitFor();
      const asked = platform.requestsTo('/x/space/wbi/acc/info').at(-1);
      if (asked.query.get('mid') !== '4242') throw new Error(`account asked for mid ${asked.query.get('mid')}`);
      if (asked.headers.cookie !== 'DedeUserID=4242;DedeUserID__ckMd5=0f1e;Expires=1800000000;SESSDATA=e2e%2Csession;bili_jct=e2ecsrf0;gourl=https%3A%2F%2Fexample.invalid')
        throw new Error(`the account was read with the cookies ${asked.headers.cookie}`);

      await account.getByRole('button', { name: '同意共享账号数据' }).click();
      await account.getByText('你已同意共享账号数据。').waitFor();
      if (shots) await page2.screenshot({ path: path.join(shots, 'account.png'), fullPage: true });

      // The platform cannot be asked: the page says so and still logs out.
      platform.accountDown = true;
      await page2.reload();
      await account.getByRole('alert').filter({ hasText: '无法从平台读取账号信息' }).waitFor();
      if (shots) await page2.screenshot({ path: path.join(shots, 'account-unreadable.png'), fullPage: true });
      await account.getByRole('button', { name: '退出登录' }).click();
      await account.getByRole('button', { name: '扫码登录' }).waitFor();
      const logout = platform.requestsTo('/login/exit/v2');
      if (logout.length !== 1 || logout[0].body !== 'biliCSRF=e2ecsrf0' || !logout[0].headers.cookie?.includes('SESSDATA=e2e%2Csession'))
        throw new Error('the platform was not told of the logout with the CSRF token');
      const after = await (await fetch(`${panel}/api/account`)).text();
      if (after !== '{"login":false}') throw new Error(`GET /api/account after logout: ${after}`);
    } finally {
      platform.accountDown = false;
      await context2.close();
    }
  });

  await test('the version check tells a newer version, and what it knows when the site is down', async () => {
    await page.getByRole('tab', { name: '工具' }).click();
    const tools = page.locator('#tools');
    try {
      platform.siteVersion = '2.3.0';
      await tools.getByRole('button', { name: '检查更新' }).click();
      await tools.getByRole('status').filter({ hasText: '有新版本 2.3.0 可用' }).waitFor();
      await tools.getByText('当前版本 2.2.5，最近得知的最新版本 2.3.0').waitFor();
      platform.siteVersion = null;
      await tools.getByRole('button', { name: '检查更新' }).click();
      await tools.getByRole('status').filter({ hasText: '未发现新版本' }).waitFor();
      await tools.getByText('当前版本 2.2.5，最近得知的最新版本 2.3.0').waitFor();
    } finally {
      // The start-up check of the next start would raise a toast.
      platform.siteVersion = '2.2.5';
    }
  });

  await test('a login whose cookie names no account is refused, now and at the next start', async () => {
    const digits = '7'.repeat(100000);
    platform.pollState = () => ({ code: 0, url: `https://passport.example.invalid/x?DedeUserID=${digits}&SESSDATA=e2e&bili_jct=e2elong0` });
    try {
      if ((await fetch(`${panel}/api/account/qr`)).status !== 200) throw new Error('no QR code');
      const polled = await (await fetch(`${panel}/api/account/qr-status`)).json();
      if (!polled.success) throw new Error(`the login was not taken: ${JSON.stringify(polled)}`);
      const account = await (await fetch(`${panel}/api/account`)).json();
      if (account.login !== false) throw new Error(`GET /api/account: ${JSON.stringify(account)}`);
      // The store now holds the cookie: the next start reads it at once
      // (the panel's first answer starts the buff worker, which reads it).
      await stopProgram();
      programLog = '';
      await startProgram();
      await new Promise((r) => setTimeout(r, 3000));
      if (programEnded()) throw new Error(`the program ended after the restart (${program.exitCode ?? program.signalCode})`);
      const again = await (await fetch(`${panel}/api/account`)).json();
      if (again.login !== false) throw new Error(`GET /api/account after the restart: ${JSON.stringify(again)}`);
      if (!programLog.includes("[BuffManager]The cookies' DedeUserID is not an account number"))
        throw new Error('the buff worker did not refuse the stored cookie');
    } finally {
      platform.pollState = () => ({ code: QrWaiting });
      if (!programEnded()) await fetch(`${panel}/api/account`, { method: 'DELETE' });
    }
  });

  await test('a QR login that cannot be kept is said to be not saved, and its polling stops', async () => {
    // The key that protects a stored login cannot be made: its folder is a file.
    const keyFolder = path.join(env.XDG_DATA_HOME, 'zibu');
    const keptKeyFolder = `${keyFolder}.kept`;
    await stopProgram();
    if (fs.existsSync(keyFolder)) fs.renameSync(keyFolder, keptKeyFolder);
    fs.writeFileSync(keyFolder, '');
    const context2 = await browser.newContext({ viewport: { width: 784, height: 1240 }, locale: 'zh-CN' });
    try {
      programLog = '';
      await startProgram();
      const page2 = await context2.newPage();
      page2.on('request', (req) => {
        if (!req.url().startsWith(panel) && !req.url().startsWith('data:')) outside.push(req.url());
      });
      await page2.goto(`${panel}/index.html#account`);
      await page2.getByTestId('connection').filter({ hasText: '已连接' }).waitFor();
      const account = page2.locator('#account');
      platform.pollState = () => ({ code: 0, url: 'https://passport.example.invalid/x?DedeUserID=4343&SESSDATA=e2e&bili_jct=e2ekept0' });
      const pollsBefore = [...platform.polls.values()].reduce((a, b) => a + b, 0);
      await account.getByRole('button', { name: '扫码登录' }).click();
      await account.getByRole('alert').filter({ hasText: '登录失败：登录信息没有保存（详见 zibu.log）' }).waitFor({ timeout: 15000 });
      await account.getByRole('img', { name: '登录二维码' }).waitFor({ state: 'detached' });
      await account.getByRole('button', { name: '扫码登录' }).waitFor();
      if (shots) await page2.screenshot({ path: path.join(shots, 'account-not-saved.png'), fullPage: true });
      const polls = [...platform.polls.values()].reduce((a, b) => a + b, 0) - pollsBefore;
      await new Promise((r) => setTimeout(r, 5000));
      const pollsLater = [...platform.polls.values()].reduce((a, b) => a + b, 0) - pollsBefore;
      if (polls !== 1 || pollsLater !== 1) throw new Error(`polled ${polls} times, then ${pollsLater} times`);
      if (await account.getByRole('status').filter({ hasText: '登录成功' }).count()) throw new Error('the page says the login succeeded');
      const after = await (await fetch(`${panel}/api/account`)).text();
      if (after !== '{"login":false}') throw new Error(`GET /api/account after the failed login: ${after}`);
      if (!programLog.includes('[DataManager]Failed to protect cookies, not stored')) throw new Error('zibu.log does not say why');
    } finally {
      platform.pollState = () => ({ code: QrWaiting });
      await context2.close();
      await stopProgram();
      fs.rmSync(keyFolder, { force: true });
      if (fs.existsSync(keptKeyFolder)) fs.renameSync(keptKeyFolder, keyFolder);
      await startProgram();
    }
  });

  await test('a standard error that nobody reads never stops the panel', async () => {
    await stopProgram();
    // A pipe whose reader is held open and never read: it fills, as the
    // output of a launcher that hangs does.
    const fifo = path.join(home, 'stderr.fifo');
    execFileSync('mkfifo', [fifo]);
    const reader = fs.openSync(fifo, fs.constants.O_RDONLY | fs.constants.O_NONBLOCK);
    const writer = fs.openSync(fifo, 'w');
    let readerOpen = true;
    try {
      await startProgram(writer);
      // Each refused uid writes a log line: far more than the pipe holds.
      for (let i = 0; i < 2000; i++) {
        const r = await fetch(`${panel}/api/config/notify`, {
          method: 'PUT',
          headers: { 'Content-Type': 'application/json' },
          body: JSON.stringify({ uid: 'x' }),
          signal: AbortSignal.timeout(10000),
        });
        if (r.status !== 400) throw new Error(`request ${i} answered ${r.status}`);
      }
      const profile = await fetch(`${panel}/api/profile`, { signal: AbortSignal.timeout(10000) });
      if (!profile.ok) throw new Error(`GET /api/profile answered ${profile.status}`);
      const log = fs.readFileSync(path.join(dataDir, 'zibu.log'), 'utf8');
      if (!log.includes('[WARN][Log]Standard error is not being read')) throw new Error('zibu.log does not tell of the dropped lines');
      // The reader goes away: the next lines cost their copy, not the program.
      fs.closeSync(reader);
      readerOpen = false;
      const more = await fetch(`${panel}/api/config/notify`, {
        method: 'PUT',
        headers: { 'Content-Type': 'application/json' },
        body: JSON.stringify({ uid: 'x' }),
        signal: AbortSignal.timeout(10000),
      });
      if (more.status !== 400 || programEnded()) throw new Error('the program did not outlive the reader of its standard error');
    } finally {
      if (readerOpen) fs.closeSync(reader);
      await stopProgram();
      fs.closeSync(writer);
      await startProgram();
    }
  });

  await test('the page shows it is offline while the program is away, and comes back', async () => {
    await stopProgram();
    await page.getByTestId('connection').filter({ hasText: '离线' }).waitFor({ timeout: 15000 });
    await startProgram();
    await page.getByTestId('connection').filter({ hasText: '已连接' }).waitFor({ timeout: 40000 });
    await page.getByRole('tab', { name: '档案' }).click();
    await page.getByTestId('attr-will').filter({ hasText: /^4$/ }).waitFor();
  });

  await test('no request left the page origin', async () => {
    if (outside.length) throw new Error(outside.join(', '));
  });
} catch (e) {
  console.log(`FAIL setup: ${e.stack || e}`);
  results.push(['setup', false]);
} finally {
  await browser?.close();
  await stopProgram();
  await platform.close();
  if (results.some(([, ok]) => !ok)) {
    console.log('--- program output ---');
    console.log(programLog.split('\n').slice(-60).join('\n'));
  }
  // The web view's helper processes may still be writing their caches for a
  // moment after the program exits; a leftover temporary folder is no failure.
  if (!process.env.ZIBU_KEEP_TEST_HOME) {
    try {
      fs.rmSync(home, { recursive: true, force: true, maxRetries: 10, retryDelay: 200 });
    } catch (e) {
      console.log(`note: could not remove ${home}: ${e.message}`);
    }
  }
}
const failed = results.filter(([, ok]) => !ok).length;
console.log(`${results.length - failed} passed, ${failed} failed, ${skipped.length} skipped`);
process.exit(failed ? 1 : 0);
