// The game's numbers as the panel shows them; the server stays the judge.

export const mainAttributes = ['speed', 'endurance', 'strength', 'will', 'intellect'] as const;
export type MainAttribute = (typeof mainAttributes)[number];

export const attributeNames: Record<MainAttribute, string> = {
  speed: '速度',
  endurance: '耐力',
  strength: '力量',
  will: '意志',
  intellect: '智力',
};

export const buffNames: Record<string, string> = {
  live: '直播中 ×3',
  dynamic: '新动态 ×2',
  guard: '舰长 ×1.5',
  fail: '屡败屡战 ×1.5',
  monday: '周一 ×1.5',
  birthday: '生日 ×6',
  legacy: '老玩家 ×1.2',
};

export const clothesNames = ['默认服装', '服装二', '服装三'];

export const partNames: Record<string, string> = {
  ParamMouth1: '嘴型 1',
  ParamMouth2: '嘴型 2',
  ParamMouth3: '嘴型 3',
  ParamMouth4: '嘴型 4',
  ParamMouth5: '嘴型 5',
  ParamMouth6: '嘴型 6',
  ParamEyeStar: '星星眼',
  ParamHair: '发型',
  ParamCloth1: '服装 1',
  ParamCloth2: '服装 2',
  ParamCloth3: '服装 3',
  ParamBlackFace: '黑脸',
  ParamRedFace: '脸红',
  ParamSweat: '流汗',
  ParamDizzy: '晕眩',
  ParamREars: '右耳',
  ParamLEars: '左耳',
  ParamHat: '帽子',
  ParamGun: '水枪',
  ParamGlasses: '眼镜',
  ParamShoes: '鞋子',
  ParamLegs: '腿',
  ParamTail: '尾巴',
};

// The exclusive groups of parts: exactly one member of each is shown, and
// switching one on switches the others off (the server does the same).
export const partGroups: string[][] = [
  ['ParamCloth1', 'ParamCloth2', 'ParamCloth3'],
  ['ParamMouth1', 'ParamMouth2', 'ParamMouth3', 'ParamMouth4', 'ParamMouth5', 'ParamMouth6'],
];

function groupOf(name: string): string[] | undefined {
  return partGroups.find((group) => group.includes(name));
}

// How the wardrobe lays out the parts the server reported: the mouth shapes
// as one choice, the clothes left out (they are chosen through the clothes,
// which know what is unlocked), every other part as a switch; in the order of
// `partNames`, parts it does not know last.
export function arrangeParts(parts: Record<string, boolean>): { mouths: string[]; others: string[] } {
  const known = Object.keys(partNames);
  const names = Object.keys(parts).sort((a, b) => {
    const ia = known.indexOf(a);
    const ib = known.indexOf(b);
    return (ia < 0 ? known.length : ia) - (ib < 0 ? known.length : ib) || a.localeCompare(b);
  });
  const [clothes, mouths] = partGroups;
  return {
    mouths: names.filter((n) => mouths.includes(n)),
    others: names.filter((n) => !mouths.includes(n) && !clothes.includes(n)),
  };
}

// The parts as they will be once a switch has ended: a group member switched
// on switches the rest of its group off; a group member cannot be switched
// off (one is always shown).
export function afterSwitch(parts: Record<string, boolean>, name: string, enable: boolean): Record<string, boolean> {
  if (!(name in parts)) return parts;
  const group = groupOf(name);
  if (!group) return { ...parts, [name]: enable };
  const next = { ...parts };
  for (const member of group) if (member in next) next[member] = member === name;
  return next;
}

// The experience a purchase costs when `k` points have been bought before:
// the same single-precision steps as the program, so the two always agree.
export function purchaseCost(k: number): number {
  if (k >= 25) return 53000;
  const v = Math.fround(Math.pow(1.41, k) * 10.0);
  return Math.trunc(Math.fround(Math.ceil(v)));
}

// What taking back the last purchase refunds when `n` points are bought.
export function revertRefund(n: number): number {
  const last = n >= 26 ? 53000 : purchaseCost(Math.max(n - 1, 0));
  return Math.floor(last / 2);
}

// The attribute cap: 10 more per star.
export function attributeCap(stars: number): number {
  return (stars + 10) * 10;
}

export function canStarUp(attributes: Record<string, number>): boolean {
  return mainAttributes.every((a) => (attributes[a] ?? 0) >= 53);
}
