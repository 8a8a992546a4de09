import { describe, expect, it } from 'vitest'
import { openingTimeline } from './openingTimeline'

describe('the opening timeline', () => {
  it('flies from the cover to the centre, slides the spread to the middle, and fills the window with the page', () => {
    const t = openingTimeline({ width: 1100, height: 760 }, { left: 100, top: 400, width: 104, height: 156 })
    expect(t.height).toBe(520) // 70 % of 760 is 532, more than 520
    expect(t.width).toBeCloseTo(346.67, 2)
    expect(t.start).toEqual({ x: 100, y: 400, scale: 104 / t.width, opacity: 1 })
    // Closed and centred: the spine W / 2 left of the centre line.
    expect(t.centre.x + t.width / 2).toBeCloseTo(550)
    expect(t.centre.y).toBe(120)
    // Opened: the spine on the centre line.
    expect(t.opened.x).toBe(550)
    // Filled: the page's centre at the window's centre, covering it.
    const z = t.filled.scale
    expect(z).toBeCloseTo(Math.max(1100 / t.width, 760 / 520) * 1.04, 6)
    expect(t.filled.x + (t.width * z) / 2).toBeCloseTo(550)
    expect(t.filled.y + (t.height * z) / 2).toBeCloseTo(380)
    expect(t.width * z).toBeGreaterThanOrEqual(1100)
    expect(t.height * z).toBeGreaterThanOrEqual(760)
  })

  it('on a small window the book is 70 % of its height', () => {
    expect(openingTimeline({ width: 600, height: 400 }, null).height).toBe(280)
  })

  it('without a cover the far end is the book at a fifth of its size, below and to the left, transparent', () => {
    const t = openingTimeline({ width: 1100, height: 760 }, null)
    expect(t.start.scale).toBe(0.2)
    expect(t.start.opacity).toBe(0)
    expect(t.start.x).toBeCloseTo(t.centre.x - t.width / 2)
    expect(t.start.y).toBeCloseTo(t.centre.y + t.height * 0.6)
  })
})
