import { describe, expect, it } from 'vitest'
import { planRestore, positionString, RESTORE_FAILED, stripTracked, withTracked } from './positions'
import { buildLayout } from './sectionLayout'

describe('position strings', () => {
  it('formats and strips the tracked mark', () => {
    expect(positionString('flow2:', 'o', 183204)).toBe('flow2:o183204')
    expect(positionString('chap2:', 'i', 41, true)).toBe('chap2:i41~t')
    expect(stripTracked('flow2:o900~t')).toEqual({ position: 'flow2:o900', tracked: true })
    expect(stripTracked('flow2:o900')).toEqual({ position: 'flow2:o900', tracked: false })
    expect(withTracked('flow2:o900~t', false)).toBe('flow2:o900')
    expect(withTracked('flow2:o900', true)).toBe('flow2:o900~t')
  })
})

describe('returning to the saved position', () => {
  const layout = buildLayout([1000, 2000])

  it('goes three characters past a saved offset under the same tag', () => {
    expect(planRestore('flow2:o1200~t', 1, 'flow2:', layout, 2)).toEqual({
      target: { kind: 'point', point: { index: 1, offset: 203 } },
      jumpTarget: 1,
      log: [],
    })
  })

  it('falls back to the saved page when the book is now shown with another tag', () => {
    // saved while joined, now shown section by section: no target, so the caller goes to page 7
    expect(planRestore('flow2:o900~t', 7, 'chap2:', layout, 2)).toEqual({ target: null, jumpTarget: null, log: [] })
  })

  it('opens fixed-layout books at the saved section, clamped', () => {
    expect(planRestore('chap2:i41', 42, 'chap2:', null, 10).target).toEqual({ kind: 'section', index: 9 })
    expect(planRestore('chap2:o41', 42, 'chap2:', null, 10).target).toBeNull()
  })

  it('logs a bad saved position', () => {
    const plan = planRestore('chap2:oabc', 3, 'chap2:', layout, 2)
    expect(plan.target).toBeNull()
    expect(plan.jumpTarget).toBeNull()
    expect(plan.log).toEqual(['Bad saved position: oabc', RESTORE_FAILED])
  })

  it('has nothing to restore without a saved string', () => {
    expect(planRestore(null, null, 'chap2:', layout, 2).target).toBeNull()
  })
})
