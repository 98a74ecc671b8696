// End-to-end tests of the panel page: the real program on a temporary HOME,
// driven through Debian's Chromium. Needs an X display (scripts/test runs it
// under xvfb-run). Every platform host points at a closed local port, so no
// request leaves the machine.
//
//   ZIBU_BIN=build/zibu node web/e2e/run.mjs [--shots DIR]
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';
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

const dead = 'https://127.0.0.1:9';
const env = {
  ...process.env,
  HOME: home,
  XDG_CONFIG_HOME: path.join(home, '.config'),
  XDG_DATA_HOME: path.join(home, '.local/share'),
  XDG_CACHE_HOME: path.join(home, '.cache'),
  XDG_RUNTIME_DIR: fs.mkdtempSync(path.join(os.tmpdir(), 'zibu-e2e-run-')),
  ZIBU_ENDPOINT_API: dead,
  ZIBU_ENDPOINT_LIVE: dead,
  ZIBU_ENDPOINT_PASSPORT: dead,
  ZIBU_ENDPOINT_SPACE: dead,
  ZIBU_ENDPOINT_MAIN: dead,
  ZIBU_ENDPOINT_LIVEROOM: dead,
  ZIBU_ENDPOINT_POST: dead,
  ZIBU_ENDPOINT_SITE: dead,
};
fs.chmodSync(env.XDG_RUNTIME_DIR, 0o700);

let program = null;
let programLog = '';

function startProgram() {
  program = spawn(bin, [], { cwd: root, env, stdio: ['ignore', 'pipe', 'pipe'] });
  program.stdout.on('data', (d) => (programLog += d));
  program.stderr.on('data', (d) => (programLog += d));
  return waitForPanel();
}

async function stopProgram() {
  if (!program || program.exitCode !== null) return;
  const exited = new Promise((resolve) => program.once('exit', resolve));
  program.kill('SIGTERM');
  const timer = setTimeout(() => program.kill('SIGKILL'), 10000);
  await exited;
  clearTimeout(timer);
}

async function waitForPanel() {
  const deadline = Date.now() + 30000;
  while (Date.now() < deadline) {
    if (program.exitCode !== null) throw new Error(`the program ended early (${program.exitCode})`);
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
    await page.getByRole('button', { name: /购买一点速度/ }).click();
    await speed.filter({ hasText: /^3$/ }).waitFor();
    await page.getByTestId('exp').filter({ hasText: /^4990$/ }).waitFor();
    await page.getByTestId('cost').filter({ hasText: /^15$/ }).waitFor();
    if (shots) await page.screenshot({ path: path.join(shots, 'profile.png'), fullPage: true });
  });

  await test('taking the purchase back refunds half its cost', async () => {
    await page.getByRole('button', { name: /撤销一点速度/ }).click();
    await page.getByTestId('attr-speed').filter({ hasText: /^2$/ }).waitFor();
    await page.getByTestId('exp').filter({ hasText: /^4995$/ }).waitFor();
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
    if (shots) await page.screenshot({ path: path.join(shots, 'wardrobe.png'), fullPage: true });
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
  if (results.some(([, ok]) => !ok)) {
    console.log('--- program output ---');
    console.log(programLog.split('\n').slice(-60).join('\n'));
  }
  if (!process.env.ZIBU_KEEP_TEST_HOME) fs.rmSync(home, { recursive: true, force: true });
}
const failed = results.filter(([, ok]) => !ok).length;
console.log(`${results.length - failed} passed, ${failed} failed, ${skipped.length} skipped`);
process.exit(failed ? 1 : 0);
