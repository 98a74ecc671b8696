import { useEffect, useState } from 'preact/hooks';
import { notStored, request } from './api';
import { publish, useRefresh } from './bus';
import { attributeNames } from './game';
import { Task, TaskList, TaskDone, TaskFinished, TaskRunning, formatDuration, progress, secondsLeft, statusNames } from './tasks';
import { Message, Notice, Section, useNow } from './ui';

const valueNames: Record<string, string> = { ...attributeNames, exp: '经验', buycnt: '购买次数' };

function entries(map: Record<string, number>): string {
  const list = Object.entries(map).filter(([, v]) => v !== 0);
  if (list.length === 0) return '无';
  return list.map(([k, v]) => `${valueNames[k] ?? k} ${v > 0 ? '+' : ''}${v}`).join('、');
}

function requirementText(map: Record<string, number>): string {
  const list = Object.entries(map);
  if (list.length === 0) return '无';
  return list.map(([k, v]) => `${valueNames[k] ?? k} ≥ ${v}`).join('、');
}

export function TasksView() {
  const refresh = useRefresh('tasks');
  const [tasks, setTasks] = useState<TaskList | null>(null);
  const [message, setMessage] = useState<Message | null>(null);
  const [busy, setBusy] = useState(false);
  const now = useNow();

  useEffect(() => {
    let live = true;
    request('GET', '/api/task').then((r) => {
      if (!live) return;
      if (r.ok && r.data) setTasks(r.data);
      else if (!r.ok) setMessage({ kind: 'error', text: `读取任务失败：${r.error}` });
    });
    return () => {
      live = false;
    };
  }, [refresh]);

  // A running task that has reached its end is finished by the program within
  // a second; fetch again then so confirm appears without a page event.
  const current = tasks?.current;
  const due = current && current.status === TaskRunning && secondsLeft(current, now) === 0;
  useEffect(() => {
    if (!due) return;
    const t = setTimeout(() => publish('tasks'), 1500);
    return () => clearTimeout(t);
  }, [due, refresh]);

  async function act(task: Task, action: 'start' | 'confirm' | 'cancel') {
    const errors: Record<string, Record<number, string>> = {
      start: { 400: '已经有一个进行中或待确认的任务', 401: '这个任务不存在或已经完成' },
      confirm: { 400: '任务还没有结束', 404: '没有这个任务' },
      cancel: { 400: '任务不在进行中', 404: '没有这个任务' },
    };
    setBusy(true);
    const r = await request('POST', `/api/task/${task.id}/${action}`, { errors: { 500: notStored, ...errors[action] } });
    setBusy(false);
    if (r.ok) {
      if (r.data) setTasks(r.data);
      const done: Record<string, string> = {
        start: `已开始「${task.title}」`,
        confirm: task.success ? `「${task.title}」成功，奖励已领取` : `「${task.title}」失败了，下次再试`,
        cancel: `已取消「${task.title}」`,
      };
      setMessage({ kind: 'info', text: done[action] });
      publish('profile');
    } else {
      setMessage({ kind: 'error', text: r.error });
    }
  }

  if (!tasks) {
    return (
      <Section title="任务" id="tasks">
        <Notice message={message} />
        {!message && <p class="muted">正在读取……</p>}
      </Section>
    );
  }

  return (
    <Section title="任务" id="tasks">
      {current ? (
        <div class="current-task" data-testid="current-task">
          <h3>
            {current.title} <span class={`badge s${current.status}`}>{statusNames[current.status]}</span>
          </h3>
          <p>{current.desc}</p>
          {current.status === TaskRunning && (
            <>
              <progress max={1} value={progress(current, now)} aria-label="任务进度" />
              <p class="muted">剩余 {formatDuration(secondsLeft(current, now))}（共 {formatDuration(current.cost)}）</p>
              <button type="button" class="secondary" disabled={busy} onClick={() => act(current, 'cancel')}>
                取消任务
              </button>
            </>
          )}
          {current.status === TaskFinished && (
            <>
              <p class={current.success ? 'success' : 'failure'}>
                {current.success ? '任务成功！' : '任务失败。'}
                {current.success && `奖励：${entries(current.rewards)}`}
                {current.success && current.special && `；特别奖励：${current.special.title}`}
              </p>
              <button type="button" disabled={busy} onClick={() => act(current, 'confirm')}>
                确认
              </button>
            </>
          )}
        </div>
      ) : (
        <p class="muted">当前没有进行中的任务。</p>
      )}

      <ul class="task-list">
        {tasks.list.map((t) => (
          <li key={t.id} class={`task s${t.status}`} data-task={t.id}>
            <div class="task-head">
              <strong>{t.title}</strong>
              <span class={`badge s${t.status}`}>{statusNames[t.status]}</span>
              <span class="muted">约 {formatDuration(t.cost)}</span>
            </div>
            <p>{t.desc}</p>
            <p class="muted small">
              要求：{requirementText(t.requirements)}；奖励：{entries(t.rewards)}
              {t.special && `；特别奖励：${t.special.title}（${t.special.desc}）`}
              {t.repeatable ? '；可重复' : ''}
            </p>
            <button
              type="button"
              disabled={busy || t.status === TaskDone || current !== undefined}
              aria-label={`开始任务 ${t.title}`}
              onClick={() => act(t, 'start')}
            >
              开始
            </button>
          </li>
        ))}
      </ul>
      <Notice message={message} />
    </Section>
  );
}
