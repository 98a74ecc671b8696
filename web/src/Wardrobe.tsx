import { useEffect, useState } from 'preact/hooks';
import { notStored, request } from './api';
import { publish, useRefresh } from './bus';
import { afterSwitch, arrangeParts, clothesNames, partNames } from './game';
import type { Profile } from './routes';
import { Message, Notice, Section, Toggle } from './ui';

// A part switch fades over half a second; read the parts back after it.
const switchSettleMs = 700;

export function WardrobeView() {
  const profileRefresh = useRefresh('profile');
  const partsRefresh = useRefresh('parts');
  const [clothes, setClothes] = useState<Profile['clothes'] | null>(null);
  const [parts, setParts] = useState<Record<string, boolean> | null>(null);
  const [message, setMessage] = useState<Message | null>(null);
  const [busy, setBusy] = useState(false);

  useEffect(() => {
    let live = true;
    request('GET', '/api/profile').then((r) => {
      if (live && r.ok && r.data) setClothes(r.data.clothes);
    });
    return () => {
      live = false;
    };
  }, [profileRefresh]);

  useEffect(() => {
    let live = true;
    request('GET', '/api/parts').then((r) => {
      if (!live) return;
      if (r.ok) setParts(r.data ?? {});
      else setMessage({ kind: 'error', text: `读取部件失败：${r.error}` });
    });
    return () => {
      live = false;
    };
  }, [partsRefresh]);

  function settle() {
    setTimeout(() => publish('parts'), switchSettleMs);
  }

  async function chooseClothes(id: number) {
    setBusy(true);
    const r = await request('POST', `/api/clothes/${id}`, { errors: { 400: '这套服装还没有解锁（完成对应任务后解锁）', 500: notStored } });
    setBusy(false);
    setMessage(r.ok ? { kind: 'info', text: `已换上${clothesNames[id]}` } : { kind: 'error', text: r.error });
    publish('profile');
    settle();
  }

  async function switchPart(name: string, enable: boolean) {
    // Shown at once as it will be when the switch has faded in; read back
    // from the model after that.
    setParts((p) => (p ? afterSwitch(p, name, enable) : p));
    const r = await request('POST', '/api/parts', { body: { param: name, enable } });
    if (!r.ok) setMessage({ kind: 'error', text: `切换部件失败：${r.error}` });
    else setMessage(null);
    settle();
  }

  const { mouths, others } = arrangeParts(parts ?? {});

  return (
    <Section title="装扮" id="wardrobe">
      <h3>服装</h3>
      <div class="clothes" role="radiogroup" aria-label="服装">
        {clothesNames.map((name, id) => {
          const unlocked = clothes?.unlock[id] ?? id === 0;
          const selected = clothes?.current === id;
          return (
            <button
              key={id}
              type="button"
              role="radio"
              aria-checked={selected}
              class={`cloth ${selected ? 'selected' : ''} ${unlocked ? '' : 'locked'}`}
              disabled={busy || !unlocked}
              title={unlocked ? name : '完成任务后解锁'}
              onClick={() => chooseClothes(id)}
            >
              {name}
              {unlocked ? '' : '（未解锁）'}
            </button>
          );
        })}
      </div>

      {parts === null ? (
        <p class="muted">正在读取……</p>
      ) : mouths.length + others.length === 0 ? (
        <p class="muted">模型尚未加载，暂时无法切换部件。</p>
      ) : (
        <>
          {mouths.length > 0 && <h3>嘴型</h3>}
          {mouths.length > 0 && (
            <div class="clothes" role="radiogroup" aria-label="嘴型">
              {mouths.map((name) => (
                <button
                  key={name}
                  type="button"
                  role="radio"
                  aria-checked={parts[name]}
                  class={`cloth ${parts[name] ? 'selected' : ''}`}
                  onClick={() => !parts[name] && switchPart(name, true)}
                >
                  {partNames[name] ?? name}
                </button>
              ))}
            </div>
          )}
          <h3>部件</h3>
          <div class="parts">
            {others.map((name) => (
              <Toggle key={name} name={name} label={partNames[name] ?? name} checked={parts[name]} onChange={(v) => switchPart(name, v)} />
            ))}
          </div>
        </>
      )}
      <p class="muted small">服装与嘴型各自只能选一个；服装在完成对应任务后解锁。</p>
      <Notice message={message} />
    </Section>
  );
}
