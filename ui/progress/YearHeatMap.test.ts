import { describe, expect, it } from 'vitest'
import { shortMonth } from './format'
import { monthLabels } from './YearHeatMap'

describe('year map month labels', () => {
  it('labels the first column only when it starts in the first week of a month', () => {
    expect(monthLabels(['2025-03-10', '2025-03-17', '2025-03-24', '2025-03-31', '2025-04-07']).map((m) => m.column)).toEqual([4])
    expect(monthLabels(['2025-03-03', '2025-03-10'])).toEqual([{ column: 0, text: shortMonth('2025-03-03') }])
  })

  it('labels every column whose first day lies in another month than the previous one', () => {
    const starts = ['2025-12-22', '2025-12-29', '2026-01-05', '2026-01-12', '2026-01-26', '2026-02-02']
    expect(monthLabels(starts).map((m) => m.column)).toEqual([2, 5])
  })
})
