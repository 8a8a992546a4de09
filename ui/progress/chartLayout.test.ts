import { describe, expect, it } from 'vitest'
import { goalStepPath, pagesBars, pagesLabelDays, plotHeight, PAGES_CHART } from './chartLayout'

describe('pages chart geometry', () => {
  it('draws no bar on an empty day and at least 2 px on a small one', () => {
    const bars = pagesBars([0, 1, 100], 1000)
    expect(bars[0].path).toBeNull()
    expect(bars[1].height).toBe(2)
    expect(bars[2].height).toBeCloseTo((100 / 1000) * plotHeight(PAGES_CHART))
  })

  it('caps the bar width at 24 and centres it in its slot', () => {
    const week = pagesBars([5, 5, 5, 5, 5, 5, 5], 10)
    expect(week[0].width).toBe(24)
    expect(week[0].cx).toBeCloseTo(40 + 616 / 14)
    const month = pagesBars(new Array(30).fill(5), 10)
    expect(month[0].width).toBeCloseTo(616 / 30 - 6)
  })

  it('joins the goal across days and breaks it where a day has none', () => {
    const path = goalStepPath([null, 10, 10, 20], 20)
    expect(path.match(/M/g)).toHaveLength(1)
    expect(path.startsWith(`M${40 + 154}`)).toBe(true)
    expect(goalStepPath([10, null, 10], 20).match(/M/g)).toHaveLength(2)
    expect(goalStepPath([null, null], 20)).toBe('')
  })

  it('labels every seventh day counted back from the last', () => {
    expect(pagesLabelDays(7)).toEqual([0, 6])
    expect(pagesLabelDays(30)).toEqual([2, 9, 16, 23, 29])
    expect(pagesLabelDays(14)).toEqual([0, 7, 13])
  })
})
