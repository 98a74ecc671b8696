// What each route of the panel's API answers: one type per route, shared by
// every view that asks for it. `request` takes its reply type from here, so a
// view cannot read an answer as something the route does not send. A route
// that answers with an empty body has `null`.
import type { TaskList } from './tasks';

export interface Account {
  login: boolean;
  info?: { level: number; confirm: boolean; uname?: string; uid?: string };
}
export interface Profile {
  attributes: Record<string, number>;
  clothes: { current: number; unlock: boolean[] };
  expdiff: number;
  buffs: string[];
  starcnt: number;
}
export interface Audio {
  volume: number;
  mute: boolean;
  idle_audio: boolean;
  touch_audio: boolean;
}
export interface Display {
  green: boolean;
  limit: boolean;
  scale: number;
}
export interface Other {
  track: boolean;
  dropfile: boolean;
}
export interface WatchEntry {
  uid: string;
  uname: string;
}
export interface Notify {
  dynamic: boolean;
  live: boolean;
  update: boolean;
  watch_list: WatchEntry[] | null;
}
export interface WatchList {
  watch_list: WatchEntry[] | null;
}
export interface Shortcut {
  type: number;
  param: string;
}
export interface Version {
  need_update: boolean;
  local_version: string;
  latest_version: string;
}

export type Method = 'GET' | 'POST' | 'PUT' | 'DELETE';
type TaskAction = 'start' | 'confirm' | 'cancel';

export type Replies = {
  'GET /api/account': Account;
  'DELETE /api/account': null;
  'GET /api/account/qr': { url: string | null };
  'GET /api/account/qr-status': { success: boolean };
  'POST /api/account/share': null;
  'GET /api/profile': Profile;
  'POST /api/star': null;
  'POST /api/data/reset': null;
  'GET /api/parts': Record<string, boolean>;
  'POST /api/parts': null;
  'GET /api/task': TaskList;
  'POST /api/config/folder': null;
  'POST /api/openlink': null;
  'GET /api/config/audio': Audio;
  'POST /api/config/audio': null;
  'GET /api/config/display': Display;
  'POST /api/config/display': null;
  'GET /api/config/other': Other;
  'POST /api/config/other': null;
  'GET /api/config/notify': Notify;
  'POST /api/config/notify': null;
  'PUT /api/config/notify': WatchList;
  'DELETE /api/config/notify': WatchList;
  'GET /api/config/shortcut': Shortcut[];
  'POST /api/snapshot': null;
  'GET /api/version': Version;
} & Record<`POST /api/attr/${string}` | `DELETE /api/attr/${string}`, null> &
  Record<`POST /api/clothes/${number}`, null> &
  Record<`POST /api/task/${number}/${TaskAction}`, TaskList> &
  Record<`POST /api/config/shortcut/${number}`, null> &
  Record<`GET /api/dialog/browse/${'file' | 'folder'}`, { success: boolean; path?: string }>;

// The reply of `method` on `path`; never for a route the server does not have.
export type ReplyOf<M extends Method, P extends string> = `${M} ${P}` extends keyof Replies
  ? Replies[`${M} ${P}`]
  : never;
