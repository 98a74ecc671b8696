// A tiny refresh bus: the event stream and the page's own actions ask a
// section to fetch its data again.
import { useEffect, useState } from 'preact/hooks';

export type Topic = 'profile' | 'tasks' | 'notify' | 'account' | 'parts';

const listeners = new Map<Topic, Set<() => void>>();

export function publish(topic: Topic): void {
  listeners.get(topic)?.forEach((fn) => fn());
}

export function subscribe(topic: Topic, fn: () => void): () => void {
  let set = listeners.get(topic);
  if (!set) listeners.set(topic, (set = new Set()));
  set.add(fn);
  return () => set!.delete(fn);
}

// A counter that grows on every publish of the topic: use it as an effect
// dependency to fetch again.
export function useRefresh(topic: Topic): number {
  const [n, setN] = useState(0);
  useEffect(() => subscribe(topic, () => setN((v) => v + 1)), [topic]);
  return n;
}
