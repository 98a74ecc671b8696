import { describe, expect, it } from 'vitest';
import { attributeCap, canStarUp, purchaseCost, revertRefund } from './game';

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
