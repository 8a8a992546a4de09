import { describe, expect, it } from 'vitest'
import { placeTooltip, shortcutCombos } from './tooltipPlacement'

const view = { width: 1100, height: 760 }
const tip = { width: 120, height: 30 }

describe('tooltip placement', () => {
  it.each([
    ['centred under the target', { left: 500, top: 100, width: 40, height: 20 }, { left: 460, top: 128 }],
    ['kept 8 px inside the left edge', { left: 0, top: 100, width: 20, height: 20 }, { left: 8, top: 128 }],
    ['kept 8 px inside the right edge', { left: 1080, top: 100, width: 20, height: 20 }, { left: 972, top: 128 }],
    // 700 + 20 + 8 + 30 = 758 passes 760 − 8, so the tip goes above: 700 − 8 − 30.
    ['above when it would pass the bottom', { left: 500, top: 700, width: 40, height: 20 }, { left: 460, top: 662 }],
    // 694 + 20 + 8 + 30 = 752 just fits.
    ['still below when it just fits', { left: 500, top: 694, width: 40, height: 20 }, { left: 460, top: 722 }],
  ])('%s', (_, target, expected) => {
    expect(placeTooltip(target, tip, view)).toEqual(expected)
  })
})

describe('shortcut combinations', () => {
  it.each([
    ['Ctrl+K', [['Ctrl', 'K']]],
    ['← →', [['←'], ['→']]],
    ['Ctrl++  Shift+Space', [['Ctrl', '+'], ['Shift', 'Space']]],
    ['+', [['+']]],
    ['', []],
  ])('%j', (keys, combos) => {
    expect(shortcutCombos(keys)).toEqual(combos)
  })
})
