import { render } from 'preact';
import { useEffect, useState } from 'preact/hooks';
import { AccountView } from './Account';
import { publish } from './bus';
import { EventStream, StreamState, refreshTargets } from './events';
import { ProfileView } from './Profile';
import { SettingsView } from './Settings';
import { TasksView } from './Tasks';
import { ToolsView } from './Tools';
import { WardrobeView } from './Wardrobe';
import './style.css';

const tabs = [
  { id: 'profile', label: '档案', view: ProfileView },
  { id: 'tasks', label: '任务', view: TasksView },
  { id: 'wardrobe', label: '装扮', view: WardrobeView },
  { id: 'settings', label: '设置', view: SettingsView },
  { id: 'account', label: '账号', view: AccountView },
  { id: 'tools', label: '工具', view: ToolsView },
] as const;

function tabFromHash(): string {
  const id = location.hash.replace('#', '');
  return tabs.some((t) => t.id === id) ? id : 'profile';
}

function App() {
  const [tab, setTab] = useState(tabFromHash);
  const [stream, setStream] = useState<{ state: StreamState; retry?: number }>({ state: 'connecting' });

  useEffect(() => {
    const onHash = () => setTab(tabFromHash());
    addEventListener('hashchange', onHash);
    return () => removeEventListener('hashchange', onHash);
  }, []);

  useEffect(() => {
    let wasOffline = false;
    const es = new EventStream(
      '/api/sse',
      (text) => refreshTargets(text).forEach(publish),
      (state, retry) => {
        setStream({ state, retry });
        if (state === 'offline') wasOffline = true;
        if (state === 'online' && wasOffline) {
          // Whatever changed while the stream was down: fetch it all again.
          wasOffline = false;
          (['profile', 'tasks', 'notify', 'parts'] as const).forEach(publish);
        }
      },
    );
    es.start();
    return () => es.stop();
  }, []);

  const View = tabs.find((t) => t.id === tab)!.view;
  return (
    <>
      <header class="top">
        <h1>Zibu 设置面板</h1>
        <span class={`conn ${stream.state}`} role="status" data-testid="connection">
          {stream.state === 'online' && '已连接'}
          {stream.state === 'connecting' && '正在连接……'}
          {stream.state === 'offline' && `离线：与 Zibu 的连接已断开，${Math.round((stream.retry ?? 0) / 1000)} 秒后重试`}
        </span>
      </header>
      <nav class="tabs" role="tablist" aria-label="面板分页">
        {tabs.map((t) => (
          <a
            key={t.id}
            href={`#${t.id}`}
            role="tab"
            id={`tab-${t.id}`}
            aria-selected={t.id === tab}
            aria-controls="panel"
            class={t.id === tab ? 'active' : ''}
          >
            {t.label}
          </a>
        ))}
      </nav>
      <main id="panel" role="tabpanel" aria-labelledby={`tab-${tab}`}>
        <View />
      </main>
    </>
  );
}

render(<App />, document.getElementById('app')!);
