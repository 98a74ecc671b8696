import { useState } from 'preact/hooks';
import { request } from './api';
import type { Version } from './routes';
import { Message, Notice, Section } from './ui';


declare const __ZIBU_SITE__: string;

export function ToolsView() {
  const [version, setVersion] = useState<Version | null>(null);
  const [message, setMessage] = useState<Message | null>(null);
  const [busy, setBusy] = useState<string | null>(null);
  const [confirmReset, setConfirmReset] = useState(false);

  async function run(name: string, fn: () => Promise<Message>) {
    setBusy(name);
    setMessage(await fn());
    setBusy(null);
  }

  const checkVersion = () =>
    run('version', async () => {
      const r = await request('GET', '/api/version');
      if (!r.ok || !r.data) return { kind: 'error', text: `检查更新失败：${r.ok ? '没有回应' : r.error}` };
      setVersion(r.data);
      if (r.data.need_update) return { kind: 'info', text: `有新版本 ${r.data.latest_version} 可用` };
      // A check that could not reach the site also answers "no update" and
      // keeps the version the site gave last time, so this says no more.
      return { kind: 'info', text: r.data.latest_version ? '未发现新版本' : '暂时无法获取最新版本信息' };
    });

  const openFolder = () =>
    run('folder', async () => {
      const r = await request('POST', '/api/config/folder', { errors: { 500: '无法打开数据文件夹（详见 zibu.log）' } });
      return r.ok ? { kind: 'info', text: '已打开数据文件夹' } : { kind: 'error', text: r.error };
    });

  const snapshot = () =>
    run('snapshot', async () => {
      const r = await request('POST', '/api/snapshot', { errors: { 500: '截图保存失败' } });
      return r.ok ? { kind: 'info', text: '截图已完成' } : { kind: 'error', text: r.error };
    });

  const openLink = (link: string) =>
    run('link', async () => {
      const r = await request('POST', '/api/openlink', { body: { link }, errors: { 500: '无法在浏览器中打开（详见 zibu.log）' } });
      return r.ok ? { kind: 'info', text: '已在浏览器中打开' } : { kind: 'error', text: r.error };
    });

  const reset = () =>
    run('reset', async () => {
      setConfirmReset(false);
      const r = await request('POST', '/api/data/reset', {
        errors: { 500: '无法写入重置标记，下次启动时不会重置（详见 zibu.log）' },
      });
      return r.ok
        ? { kind: 'info', text: '已标记重置：下次启动 Zibu 时清空游戏数据、手势快捷方式和平台登录（其余设置和关注列表保留）' }
        : { kind: 'error', text: r.error };
    });

  return (
    <Section title="工具" id="tools">
      <div class="tools">
        <div class="row">
          <button type="button" disabled={busy !== null} onClick={checkVersion}>
            检查更新
          </button>
          {version && (
            <span class="muted">
              当前版本 {version.local_version}
              {version.latest_version && `，最近得知的最新版本 ${version.latest_version}`}
            </span>
          )}
        </div>
        <div class="row">
          <button type="button" disabled={busy !== null} onClick={snapshot} title="保存一张宠物的透明背景截图">
            {busy === 'snapshot' ? '请在弹出的窗口中保存……' : '截图'}
          </button>
          <button type="button" class="secondary" disabled={busy !== null} onClick={openFolder}>
            打开数据文件夹
          </button>
          <button type="button" class="secondary" disabled={busy !== null} onClick={() => openLink(__ZIBU_SITE__)}>
            项目主页
          </button>
        </div>
        <div class="danger-zone">
          <h3>重置游戏数据</h3>
          <p class="muted">
            下次启动时清空：属性、经验、星级、任务、服装和部件，以及“设置”里的手势快捷方式和“账号”里的平台登录。保留：其余设置（声音、显示、通知等）和关注列表。
          </p>
          {confirmReset ? (
            <div class="row" role="alertdialog" aria-label="确认重置">
              <strong>确定要重置吗？此操作无法撤销。</strong>
              <button type="button" class="danger" onClick={reset}>
                确定重置
              </button>
              <button type="button" class="secondary" onClick={() => setConfirmReset(false)}>
                取消
              </button>
            </div>
          ) : (
            <button type="button" class="danger" disabled={busy !== null} onClick={() => setConfirmReset(true)}>
              重置数据…
            </button>
          )}
        </div>
      </div>
      <Notice message={message} />
    </Section>
  );
}
