import { useEffect, useRef, useState } from 'preact/hooks';
import { request } from './api';
import { publish, useRefresh } from './bus';
import { qrSvg } from './qr';
import type { Account } from './routes';
import { Message, Notice, Section } from './ui';

// The platform's login codes stop working after three minutes.
export const qrLifetimeMs = 180_000;
const pollEveryMs = 2000;

type Login =
  | { state: 'idle' }
  | { state: 'waiting'; svg: string; expires: number }
  | { state: 'expired' };

export function AccountView() {
  const refresh = useRefresh('account');
  const [account, setAccount] = useState<Account | null>(null);
  // The route answers 500 only while a login is stored but the platform
  // cannot tell whose it is: logging out must stay possible then.
  const [unreadable, setUnreadable] = useState(false);
  const [message, setMessage] = useState<Message | null>(null);
  const [login, setLogin] = useState<Login>({ state: 'idle' });
  const [busy, setBusy] = useState(false);
  const pollTimer = useRef<ReturnType<typeof setTimeout> | null>(null);

  useEffect(() => {
    let live = true;
    request('GET', '/api/account', { errors: { 500: '无法从平台读取账号信息（网络不通或登录已失效）' } }).then((r) => {
      if (!live) return;
      setUnreadable(!r.ok && r.status === 500);
      if (r.ok && r.data) setAccount(r.data);
      else if (!r.ok) {
        setAccount(null);
        setMessage({ kind: 'error', text: r.error });
      }
    });
    return () => {
      live = false;
    };
  }, [refresh]);

  useEffect(() => () => stopPolling(), []);

  function stopPolling() {
    if (pollTimer.current) clearTimeout(pollTimer.current);
    pollTimer.current = null;
  }

  function poll(expires: number) {
    pollTimer.current = setTimeout(async () => {
      if (Date.now() >= expires) {
        setLogin({ state: 'expired' });
        return;
      }
      const r = await request('GET', '/api/account/qr-status', {
        errors: { 500: '登录失败：登录信息没有保存（详见 zibu.log）' },
      });
      if (r.ok && r.data?.success) {
        setLogin({ state: 'idle' });
        setMessage({ kind: 'info', text: '登录成功' });
        publish('account');
        publish('profile');
        return;
      }
      // A plain 500: the login was confirmed but could not be kept, and
      // another poll would not change that. Any other failure, a 500 from a
      // platform reply that could not be read included, may pass by the next
      // poll: polling goes on until the code expires.
      if (!r.ok && r.status === 500 && !r.thrown) {
        setLogin({ state: 'idle' });
        setMessage({ kind: 'error', text: r.error });
        return;
      }
      poll(expires);
    }, pollEveryMs);
  }

  async function startLogin() {
    stopPolling();
    setBusy(true);
    const r = await request('GET', '/api/account/qr', {
      emptyIsError: '获取登录二维码失败：平台没有回应',
      errors: { 500: '获取登录二维码失败：平台返回的内容无法识别' },
    });
    setBusy(false);
    if (!r.ok) {
      setMessage({ kind: 'error', text: r.error });
      return;
    }
    const url = r.data?.url;
    if (typeof url !== 'string' || url.length === 0) {
      setMessage({ kind: 'error', text: '获取登录二维码失败：平台返回的内容不完整' });
      return;
    }
    const expires = Date.now() + qrLifetimeMs;
    setMessage(null);
    setLogin({ state: 'waiting', svg: qrSvg(url), expires });
    poll(expires);
  }

  async function logout() {
    setBusy(true);
    const r = await request('DELETE', '/api/account', { errors: { 500: '退出登录失败：登录信息仍保存着（详见 zibu.log）' } });
    setBusy(false);
    setMessage(r.ok ? { kind: 'info', text: '已退出登录' } : { kind: 'error', text: r.error });
    publish('account');
  }

  async function share() {
    const r = await request('POST', '/api/account/share');
    setMessage(r.ok ? { kind: 'info', text: '感谢你的同意' } : { kind: 'error', text: r.error });
    publish('account');
  }

  const info = account?.info;
  return (
    <Section title="账号" id="account">
      {account === null && !message && <p class="muted">正在读取……</p>}
      {account && account.login && info && (
        <div class="account">
          <p>
            已登录：<strong>{info.uname ?? '（未知名称）'}</strong> {info.uid && <span class="muted">UID {info.uid}</span>}
          </p>
          <p>粉丝牌等级：{info.level}</p>
          {info.confirm ? (
            <p class="muted">你已同意共享账号数据。</p>
          ) : (
            <p>
              <button type="button" class="secondary" onClick={share}>
                同意共享账号数据
              </button>
            </p>
          )}
          <button type="button" class="secondary" disabled={busy} onClick={logout}>
            退出登录
          </button>
        </div>
      )}
      {account === null && unreadable && (
        <div class="account">
          <p>已保存登录信息，但暂时无法确认是哪个账号。</p>
          <button type="button" class="secondary" disabled={busy} onClick={logout}>
            退出登录
          </button>
        </div>
      )}
      {account && !account.login && (
        <div class="login">
          <p>登录平台账号后，增益会按你的粉丝牌和舰长身份计算。</p>
          {login.state === 'waiting' ? (
            <div class="qr">
              <div class="qr-code" role="img" aria-label="登录二维码" dangerouslySetInnerHTML={{ __html: login.svg }} />
              <p>请用手机客户端扫描二维码并确认登录。</p>
              <button type="button" class="secondary" onClick={() => { stopPolling(); setLogin({ state: 'idle' }); }}>
                取消
              </button>
            </div>
          ) : (
            <>
              {login.state === 'expired' && <p class="notice error" role="alert">二维码已过期，请重新获取。</p>}
              <button type="button" disabled={busy} onClick={startLogin}>
                {login.state === 'expired' ? '重新获取二维码' : '扫码登录'}
              </button>
            </>
          )}
          {info && (
            <p class="muted small">
              已保存的登录信息不完整，请重新登录。
            </p>
          )}
        </div>
      )}
      <Notice message={message} />
    </Section>
  );
}
