import { useEffect, useState } from 'preact/hooks';
import { notStored, request } from './api';
import { publish, useRefresh } from './bus';
import { attributeCap, attributeNames, buffNames, canStarUp, mainAttributes, purchaseCost, revertRefund } from './game';
import { Message, Notice, Section } from './ui';

import type { Profile } from './routes';

export function ProfileView() {
  const refresh = useRefresh('profile');
  const [profile, setProfile] = useState<Profile | null>(null);
  const [message, setMessage] = useState<Message | null>(null);
  const [busy, setBusy] = useState(false);

  useEffect(() => {
    let live = true;
    request('GET', '/api/profile').then((r) => {
      if (!live) return;
      if (r.ok && r.data) setProfile(r.data);
      else if (!r.ok) setMessage({ kind: 'error', text: `读取档案失败：${r.error}` });
    });
    return () => {
      live = false;
    };
  }, [refresh]);

  async function act(
    method: 'POST' | 'DELETE',
    path: '/api/star' | `/api/attr/${string}`,
    errors: Record<number, string>,
    done: string,
  ) {
    setBusy(true);
    const r = await request(method, path, { errors: { 500: notStored, ...errors } });
    setBusy(false);
    setMessage(r.ok ? { kind: 'info', text: done } : { kind: 'error', text: r.error });
    publish('profile');
  }

  if (!profile) {
    return (
      <Section title="档案" id="profile">
        <Notice message={message} />
        {!message && <p class="muted">正在读取……</p>}
      </Section>
    );
  }

  const attrs = profile.attributes;
  const bought = attrs.buycnt ?? 0;
  const exp = attrs.exp ?? 0;
  const cost = purchaseCost(bought);
  const cap = attributeCap(profile.starcnt);
  const refund = revertRefund(bought);

  return (
    <Section title="档案" id="profile">
      <div class="stats">
        <div class="stat">
          <span class="label">经验</span>
          <span class="value" data-testid="exp">{exp}</span>
        </div>
        <div class="stat">
          <span class="label">每分钟获得</span>
          <span class="value" data-testid="expdiff">+{profile.expdiff}</span>
        </div>
        <div class="stat">
          <span class="label">星级</span>
          <span class="value" data-testid="stars">{'★'.repeat(Math.min(profile.starcnt, 10))}{profile.starcnt > 10 ? ` ×${profile.starcnt}` : ''}{profile.starcnt === 0 ? '☆ 0' : ''}</span>
        </div>
        <div class="stat">
          <span class="label">已购点数</span>
          <span class="value" data-testid="buycnt">{bought}</span>
        </div>
      </div>

      <p class="muted">
        下一点花费 <strong data-testid="cost">{cost}</strong> 经验；撤销最近一次购买返还 <strong>{refund}</strong> 经验。属性上限 {cap}。
      </p>

      <table class="attributes">
        <caption class="sr-only">属性</caption>
        <thead>
          <tr>
            <th scope="col">属性</th>
            <th scope="col">点数</th>
            <th scope="col">操作</th>
          </tr>
        </thead>
        <tbody>
          {mainAttributes.map((a) => {
            const v = attrs[a] ?? 0;
            return (
              <tr key={a} data-attr={a}>
                <th scope="row">{attributeNames[a]}</th>
                <td>
                  <span class="attr-value" data-testid={`attr-${a}`}>{v}</span>
                  <meter min={0} max={cap} value={v} aria-label={`${attributeNames[a]} ${v}/${cap}`} />
                </td>
                <td class="buttons">
                  <button
                    type="button"
                    disabled={busy || v >= cap}
                    aria-label={`购买一点${attributeNames[a]}，花费 ${cost} 经验`}
                    title={exp < cost ? `经验不足（需要 ${cost}）` : `花费 ${cost} 经验`}
                    onClick={() =>
                      act('POST', `/api/attr/${a}`, { 400: `经验不足：需要 ${cost}，现有 ${exp}`, 405: `${attributeNames[a]}已达到上限 ${cap}`, 404: '没有这个属性' }, `${attributeNames[a]} +1`)
                    }
                  >
                    购买 (−{cost})
                  </button>
                  <button
                    type="button"
                    class="secondary"
                    disabled={busy || bought === 0 || v === 0}
                    aria-label={`撤销一点${attributeNames[a]}，返还 ${refund} 经验`}
                    onClick={() => act('DELETE', `/api/attr/${a}`, { 400: '没有可以撤销的购买', 404: '没有这个属性' }, `${attributeNames[a]} −1，返还 ${refund} 经验`)}
                  >
                    撤销 (+{refund})
                  </button>
                </td>
              </tr>
            );
          })}
        </tbody>
      </table>

      <div class="row">
        <button
          type="button"
          disabled={busy}
          title="五项属性都达到 53 时，各消耗 53 点升一星"
          onClick={() =>
            act('POST', '/api/star', {}, canStarUp(attrs) ? '升星成功' : '升星需要五项属性都达到 53')
          }
        >
          升星
        </button>
        <span class="muted">五项属性都达到 53 时可升星（每项消耗 53 点），每颗星让经验获得 +10%、属性上限 +10。</span>
      </div>

      <h3>增益</h3>
      {profile.buffs.length === 0 ? (
        <p class="muted" data-testid="buffs">当前没有增益</p>
      ) : (
        <ul class="chips" data-testid="buffs">
          {profile.buffs.map((b) => (
            <li key={b} class="chip">{buffNames[b] ?? b}</li>
          ))}
        </ul>
      )}
      <Notice message={message} />
    </Section>
  );
}
