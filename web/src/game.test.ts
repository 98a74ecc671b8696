import { describe, expect, it } from 'vitest';
import { afterSwitch, arrangeParts, attributeCap, canStarUp, purchaseCost, revertRefund } from './game';

describe('purchase cost', () => {
  it.each([
    [0, 10],
    [1, 15],
    [2, 20],
    [3, 29],
    [10, 311],
    [20, 9647],
    [24, 38130],
    [25, 53000],
    [30, 53000],
  ])('after %i purchases costs %i', (k, cost) => {
    expect(purchaseCost(k)).toBe(cost);
  });
});

describe('revert refund', () => {
  it.each([
    [0, 5],
    [1, 5],
    [2, 7],
    [25, 19065],
    [26, 26500],
    [40, 26500],
  ])('with %i bought refunds %i', (n, refund) => {
    expect(revertRefund(n)).toBe(refund);
  });
});

describe('caps and stars', () => {
  it('raises the cap by ten per star', () => {
    expect(attributeCap(0)).toBe(100);
    expect(attributeCap(1)).toBe(110);
  });
  it('needs all five main attributes at 53', () => {
    const all = { speed: 53, endurance: 53, strength: 53, will: 53, intellect: 53 };
    expect(canStarUp(all)).toBe(true);
    expect(canStarUp({ ...all, will: 52 })).toBe(false);
    expect(canStarUp({ speed: 99 })).toBe(false);
  });
});

describe('wardrobe parts', () => {
  const parts = {
    ParamTail: false,
    ParamMouth4: false,
    ParamCloth1: true,
    ParamHat: true,
    ParamMouth1: true,
    ParamCloth2: false,
    ParamNew: true,
    ParamBlackFace: false,
  };

  it('lays the mouths out as one choice, leaves the clothes out and keeps the table order', () => {
    expect(arrangeParts(parts)).toEqual({
      mouths: ['ParamMouth1', 'ParamMouth4'],
      others: ['ParamBlackFace', 'ParamHat', 'ParamTail', 'ParamNew'],
    });
    expect(arrangeParts({})).toEqual({ mouths: [], others: [] });
  });

  it.each([
    ['a single part on', 'ParamTail', true, { ParamTail: true }],
    ['a single part off', 'ParamHat', false, { ParamHat: false }],
    ['a mouth on switches the other mouths off', 'ParamMouth4', true, { ParamMouth4: true, ParamMouth1: false }],
    ['the shown mouth stays shown', 'ParamMouth1', false, {}],
    ['clothes 2 on switches clothes 1 off', 'ParamCloth2', true, { ParamCloth2: true, ParamCloth1: false }],
    ['a name the server did not report changes nothing', 'ParamGun', true, {}],
  ])('%s', (_what, name, enable, changed) => {
    expect(afterSwitch(parts, name as string, enable as boolean)).toEqual({ ...parts, ...(changed as object) });
  });
});
