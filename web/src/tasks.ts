// Task timing as the panel shows it: times are seconds since the epoch.

export interface Task {
  id: number;
  title: string;
  desc: string;
  start_time: number;
  end_time: number;
  cost: number;
  success: boolean;
  status: number;
  repeatable: boolean;
  requirements: Record<string, number>;
  rewards: Record<string, number>;
  special?: { title: string; desc: string };
}

export interface TaskList {
  current?: Task;
  list: Task[];
}

export const TaskIdle = 0;
export const TaskRunning = 1;
export const TaskFinished = 2;
export const TaskDone = 3;

// Seconds left of a running task: never negative, never more than its whole
// duration (a clock set back counts as just started).
export function secondsLeft(task: Task, nowSeconds: number): number {
  if (task.status !== TaskRunning || !(task.cost > 0)) return 0;
  const left = task.start_time + task.cost - Math.floor(nowSeconds);
  return Math.min(task.cost, Math.max(0, left));
}

// Share of a running task done, 0..1 (a cost of 0 counts as done; a clock set
// back counts as just started).
export function progress(task: Task, nowSeconds: number): number {
  if (task.status === TaskFinished || task.status === TaskDone) return 1;
  if (task.status !== TaskRunning) return 0;
  if (!(task.cost > 0)) return 1;
  const p = (nowSeconds - task.start_time) / task.cost;
  if (!Number.isFinite(p)) return 0;
  return Math.min(1, Math.max(0, p));
}

export function formatDuration(seconds: number): string {
  const s = Math.max(0, Math.floor(seconds));
  const h = Math.floor(s / 3600);
  const m = Math.floor((s % 3600) / 60);
  const r = s % 60;
  const two = (n: number) => String(n).padStart(2, '0');
  return h > 0 ? `${h}:${two(m)}:${two(r)}` : `${two(m)}:${two(r)}`;
}

export const statusNames: Record<number, string> = {
  0: '未开始',
  1: '进行中',
  2: '已结束，待确认',
  3: '已完成',
};
