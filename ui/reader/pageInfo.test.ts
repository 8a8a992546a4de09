import { describe, expect, it } from 'vitest'
import { displayPage, fixedPage, reflowablePage, TurnTracker } from './pageInfo'
import { buildLayout } from './sectionLayout'

describe('display page', () => {
  it('moves one page per turn when that page is on the screen', () => {
    // forward from 4 onto pages 5–7 shows 5; the next forward turn onto 7–9 shows 7
    let r = displayPage(5, 7, 20, false, 1, { lastDisplay: 4, jumpTarget: null })
    expect(r.display).toBe(5)
    r = displayPage(7, 9, 20, false, 1, { lastDisplay: 5, jumpTarget: null })
    expect(r.display).toBe(7)
    expect(displayPage(2, 4, 20, false, -1, { lastDisplay: 7, jumpTarget: null }).display).toBe(4)
    expect(displayPage(2, 4, 20, false, -1, { lastDisplay: 4, jumpTarget: null }).display).toBe(3)
  })

  it('shows the jump target when it is on the screen, and a turn clears it', () => {
    expect(displayPage(9, 11, 20, false, 0, { lastDisplay: 1, jumpTarget: 10 })).toEqual({ display: 10, jumpTarget: 10 })
    expect(displayPage(9, 11, 20, false, 0, { lastDisplay: 1, jumpTarget: 14 }).display).toBe(9)
    expect(displayPage(11, 12, 20, false, 1, { lastDisplay: 10, jumpTarget: 10 })).toEqual({ display: 11, jumpTarget: null })
  })

  it('shows the total on the last screen', () => {
    expect(displayPage(18, 20, 20, true, 1, { lastDisplay: 17, jumpTarget: null }).display).toBe(20)
    expect(displayPage(18, 20, 20, true, 0, { lastDisplay: 1, jumpTarget: null }).display).toBe(20)
  })
})

describe('page info of a relocation', () => {
  const layout = buildLayout([3000, 6000])

  it('takes pages from the visible range and writes the position string', () => {
    const r = reflowablePage(
      layout,
      'flow2:',
      { index: 1, fraction: 0, reason: 'page', engineAtEnd: false, turn: 1, rangeStart: 4400, rangeEnd: 6001 },
      { lastDisplay: 2, jumpTarget: null },
    )
    expect(r.info).toEqual({ start: 3, end: 5, display: 3, total: 6, reason: 'page', turn: 1, atEnd: false })
    expect(r.position).toBe('flow2:o4400')
  })

  it('falls back to the fraction without a range, and is at the end only on the last page', () => {
    const r = reflowablePage(
      layout,
      'chap2:',
      { index: 1, fraction: 0.5, reason: 'anchor', engineAtEnd: true, turn: 0 },
      { lastDisplay: 1, jumpTarget: null },
    )
    expect(r.position).toBe('chap2:o6000')
    expect(r.info.atEnd).toBe(false)
    const last = reflowablePage(
      layout,
      'chap2:',
      { index: 1, fraction: 0, reason: 'page', engineAtEnd: true, turn: 1, rangeStart: 8000, rangeEnd: 9000 },
      { lastDisplay: 5, jumpTarget: null },
    )
    expect(last.info).toMatchObject({ start: 6, end: 6, display: 6, atEnd: true })
  })

  it('uses section numbers on fixed layout', () => {
    const r = fixedPage(12, 'chap2:', { index: 11, fraction: 0, reason: 'page', engineAtEnd: false, turn: 1 }, {
      lastDisplay: 11,
      jumpTarget: null,
    })
    expect(r.info).toMatchObject({ start: 12, end: 12, display: 12, atEnd: true })
    expect(r.position).toBe('chap2:i11')
  })
})

describe('TurnTracker', () => {
  it('keeps the first direction while turns overlap and never counts below zero', () => {
    const t = new TurnTracker()
    t.begin(1)
    t.begin(-1)
    expect(t.current).toBe(1)
    t.end()
    expect(t.current).toBe(1)
    t.end()
    t.end()
    expect(t.current).toBe(0)
    expect(t.inFlight).toBe(0)
    t.begin(-1)
    expect(t.current).toBe(-1)
  })
})
