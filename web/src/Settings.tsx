import { useEffect, useState } from 'preact/hooks';
import { ApiResult, notStored, request } from './api';
import { useRefresh } from './bus';
import type { Audio, Display, Notify, Other, ReplyOf, Shortcut } from './routes';
import { Message, Notice, Section, Toggle } from './ui';


const saved: Message = { kind: 'info', text: '已保存' };
// A 500 of a settings route: zibu.toml could not be written, and the program
// made none of the change.
const unwritten = '设置文件 zibu.toml 无法写入，设置没有改变（详见 zibu.log）';

function failure(r: ApiResult<unknown>, what: string): Message {
  return { kind: 'error', text: `${what}失败：${r.ok ? '' : r.error}` };
}

type ConfigPath =
  | '/api/config/audio'
  | '/api/config/display'
  | '/api/config/other'
  | '/api/config/notify'
  | '/api/config/shortcut';

// Loads one settings answer; `reload` fetches it again.
function useConfig<P extends ConfigPath>(path: P, refresh = 0) {
  type T = NonNullable<ReplyOf<'GET', P>>;
  const [value, setValue] = useState<T | null>(null);
  const [message, setMessage] = useState<Message | null>(null);
  const [n, setN] = useState(0);
  useEffect(() => {
    let live = true;
    request('GET', path).then((r) => {
      if (!live) return;
      if (r.ok && r.data) setValue(r.data as T);
      else if (!r.ok) setMessage({ kind: 'error', text: `读取设置失败：${r.error}` });
    });
    return () => {
      live = false;
    };
  }, [path, refresh, n]);
  return { value, setValue, message, setMessage, reload: () => setN((v) => v + 1) };
}

function AudioSettings() {
  const c = useConfig('/api/config/audio');
  const a = c.value;
  async function save(next: Audio) {
    c.setValue(next);
    const r = await request('POST', '/api/config/audio', { body: next, errors: { 400: '设置无效', 500: unwritten } });
    c.setMessage(r.ok ? saved : failure(r, '保存声音设置'));
    if (!r.ok) c.reload();
  }
  return (
    <fieldset>
      <legend>声音</legend>
      {a && (
        <>
          <label class="slider">
            <span>音量</span>
            <input
              type="range"
              min={0}
              max={100}
              step={1}
              value={a.volume}
              name="volume"
              aria-valuetext={`${a.volume}%`}
              onInput={(e) => c.setValue({ ...a, volume: Number((e.currentTarget as HTMLInputElement).value) })}
              onChange={(e) => save({ ...a, volume: Number((e.currentTarget as HTMLInputElement).value) })}
            />
            <output data-testid="volume">{a.volume}%</output>
          </label>
          <Toggle label="静音" name="mute" checked={a.mute} onChange={(v) => save({ ...a, mute: v })} />
          <Toggle label="闲置时说话" name="idle_audio" checked={a.idle_audio} onChange={(v) => save({ ...a, idle_audio: v })} />
          <Toggle label="触摸时发声" name="touch_audio" checked={a.touch_audio} onChange={(v) => save({ ...a, touch_audio: v })} />
        </>
      )}
      <Notice message={c.message} />
    </fieldset>
  );
}

function DisplaySettings() {
  const c = useConfig('/api/config/display');
  const d = c.value;
  const [scaleText, setScaleText] = useState('');
  useEffect(() => {
    if (d) setScaleText(String(Math.round(d.scale * 100) / 100));
  }, [d?.scale]);
  async function save(next: Display) {
    if (!Number.isFinite(next.scale) || next.scale < 0.1 || next.scale > 8) {
      c.setMessage({ kind: 'error', text: '缩放比例须在 0.1 到 8 之间' });
      return;
    }
    c.setValue(next);
    const r = await request('POST', '/api/config/display', {
      body: next,
      errors: { 400: '设置无效（缩放比例须在 0.1 到 8 之间）', 500: unwritten },
    });
    c.setMessage(r.ok ? saved : failure(r, '保存显示设置'));
    if (!r.ok) c.reload();
  }
  return (
    <fieldset>
      <legend>显示</legend>
      {d && (
        <>
          <label class="inline">
            <span>缩放比例</span>
            <input
              type="number"
              name="scale"
              min={0.1}
              max={8}
              step={0.1}
              value={scaleText}
              onInput={(e) => setScaleText((e.currentTarget as HTMLInputElement).value)}
              onChange={(e) => save({ ...d, scale: Number((e.currentTarget as HTMLInputElement).value) })}
            />
          </label>
          <Toggle label="绿幕背景（便于直播抠像）" name="green" checked={d.green} onChange={(v) => save({ ...d, green: v })} />
          <Toggle label="降低帧率（省电）" name="limit" checked={d.limit} onChange={(v) => save({ ...d, limit: v })} />
        </>
      )}
      <Notice message={c.message} />
    </fieldset>
  );
}

function OtherSettings() {
  const c = useConfig('/api/config/other');
  const o = c.value;
  async function save(next: Other) {
    c.setValue(next);
    const r = await request('POST', '/api/config/other', { body: next, errors: { 500: unwritten } });
    c.setMessage(r.ok ? saved : failure(r, '保存设置'));
    if (!r.ok) c.reload();
  }
  return (
    <fieldset>
      <legend>其他</legend>
      {o && (
        <>
          <Toggle label="视线跟随鼠标" name="track" checked={o.track} onChange={(v) => save({ ...o, track: v })} />
          <Toggle label="拖到宠物上的文件移到回收站" name="dropfile" checked={o.dropfile} onChange={(v) => save({ ...o, dropfile: v })} />
        </>
      )}
      <Notice message={c.message} />
    </fieldset>
  );
}

function NotifySettings() {
  const refresh = useRefresh('notify');
  const c = useConfig('/api/config/notify', refresh);
  const n = c.value;
  const [uid, setUid] = useState('');

  async function saveFlags(next: Notify) {
    c.setValue(next);
    const r = await request('POST', '/api/config/notify', {
      body: { live: next.live, dynamic: next.dynamic, update: next.update },
      errors: { 500: unwritten },
    });
    c.setMessage(r.ok ? saved : failure(r, '保存通知设置'));
    if (!r.ok) c.reload();
  }

  async function changeWatch(method: 'PUT' | 'DELETE', target: string) {
    const r = await request(method, '/api/config/notify', {
      body: { uid: target },
      errors: { 400: 'UID 无效：只能是数字', 500: '设置文件 zibu.toml 无法写入，关注列表没有改变（详见 zibu.log）' },
    });
    if (r.ok) {
      c.setMessage({ kind: 'info', text: method === 'PUT' ? `已关注 ${target}` : `已取消关注 ${target}` });
      if (method === 'PUT') setUid('');
    } else {
      c.setMessage(failure(r, method === 'PUT' ? '添加关注' : '取消关注'));
    }
    c.reload();
  }

  function add(e: Event) {
    e.preventDefault();
    const v = uid.trim();
    if (!/^[0-9]+$/.test(v)) {
      c.setMessage({ kind: 'error', text: 'UID 只能是数字' });
      return;
    }
    changeWatch('PUT', v);
  }

  const list = n?.watch_list ?? [];
  return (
    <fieldset>
      <legend>通知</legend>
      {n && (
        <>
          <Toggle label="开播提醒" name="live" checked={n.live} onChange={(v) => saveFlags({ ...n, live: v })} />
          <Toggle label="新动态提醒" name="dynamic" checked={n.dynamic} onChange={(v) => saveFlags({ ...n, dynamic: v })} />
          <Toggle label="新版本提醒" name="update" checked={n.update} onChange={(v) => saveFlags({ ...n, update: v })} />
          <h3>关注列表</h3>
          {list.length === 0 ? (
            <p class="muted">还没有关注任何账号。</p>
          ) : (
            <ul class="watch-list" data-testid="watch-list">
              {list.map((w, i) => (
                <li key={`${w.uid}-${i}`}>
                  <span>
                    {w.uname || '（名称读取中）'} <span class="muted">UID {w.uid}</span>
                  </span>
                  <button type="button" class="secondary" aria-label={`取消关注 ${w.uid}`} onClick={() => changeWatch('DELETE', w.uid)}>
                    移除
                  </button>
                </li>
              ))}
            </ul>
          )}
          <form class="row" onSubmit={add}>
            <label class="inline">
              <span>UID</span>
              <input
                type="text"
                inputMode="numeric"
                name="uid"
                value={uid}
                placeholder="要关注的账号 UID"
                onInput={(e) => setUid((e.currentTarget as HTMLInputElement).value)}
              />
            </label>
            <button type="submit">添加关注</button>
          </form>
        </>
      )}
      <Notice message={c.message} />
    </fieldset>
  );
}

const directions = ['上', '右', '下', '左'];
const shortcutTypes = [
  { value: 0, label: '打开程序' },
  { value: 1, label: '打开文件夹' },
  { value: 2, label: '打开网址' },
  { value: 3, label: '显示/隐藏设置面板' },
];

function ShortcutSettings() {
  const c = useConfig('/api/config/shortcut');
  const list = c.value;

  async function save(id: number, next: Shortcut) {
    if (!list) return;
    c.setValue(list.map((s, i) => (i === id ? next : s)));
    const r = await request('POST', `/api/config/shortcut/${id}`, { body: next, errors: { 400: '快捷方式无效', 500: notStored } });
    c.setMessage(r.ok ? saved : failure(r, '保存快捷方式'));
    if (!r.ok) c.reload();
  }

  async function browse(id: number, s: Shortcut) {
    const kind = s.type === 0 ? 'file' : 'folder';
    c.setMessage({ kind: 'info', text: '请在弹出的窗口中选择……' });
    const r = await request('GET', `/api/dialog/browse/${kind}`);
    if (!r.ok) {
      c.setMessage(failure(r, '选择'));
      return;
    }
    if (!r.data?.success || !r.data.path) {
      c.setMessage({ kind: 'info', text: '没有选择' });
      return;
    }
    save(id, { ...s, param: r.data.path });
  }

  return (
    <fieldset>
      <legend>手势快捷方式（右键按住宠物拖向一个方向）</legend>
      {list?.map((s, id) => (
        <div class="shortcut" key={id} data-shortcut={id}>
          <span class="direction" aria-hidden="true">{directions[id]}</span>
          <label class="inline">
            <span class="sr-only">{directions[id]}方向的动作</span>
            <select
              value={String(s.type)}
              name={`shortcut-${id}-type`}
              onChange={(e) => save(id, { ...s, type: Number((e.currentTarget as HTMLSelectElement).value) })}
            >
              {shortcutTypes.map((t) => (
                <option key={t.value} value={String(t.value)}>
                  {t.label}
                </option>
              ))}
              {!shortcutTypes.some((t) => t.value === s.type) && <option value={String(s.type)}>无动作</option>}
            </select>
          </label>
          {s.type >= 0 && s.type <= 2 && (
            <>
              <label class="inline grow">
                <span class="sr-only">{directions[id]}方向的目标</span>
                <input
                  type="text"
                  value={s.param}
                  name={`shortcut-${id}-param`}
                  placeholder={s.type === 2 ? 'https://…' : '路径'}
                  onChange={(e) => save(id, { ...s, param: (e.currentTarget as HTMLInputElement).value })}
                />
              </label>
              {s.type !== 2 && (
                <button type="button" class="secondary" onClick={() => browse(id, s)} aria-label={`为${directions[id]}方向选择${s.type === 0 ? '程序' : '文件夹'}`}>
                  浏览…
                </button>
              )}
            </>
          )}
        </div>
      ))}
      <Notice message={c.message} />
    </fieldset>
  );
}

export function SettingsView() {
  return (
    <Section title="设置" id="settings">
      <AudioSettings />
      <DisplaySettings />
      <OtherSettings />
      <NotifySettings />
      <ShortcutSettings />
    </Section>
  );
}
