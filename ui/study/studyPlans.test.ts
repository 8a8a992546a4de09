import { describe, expect, it } from 'vitest'
import { lengthChoices, lengthText, localFieldTime, studyTimerText } from './studyPlans'

describe('study texts', () => {
  it('writes lengths, timer times and the offered lengths', () => {
    const lengths: [number, string][] = [[45, '45 min'], [60, '1 h'], [90, '1 h 30 min'], [120, '2 h']]
    for (const [m, text] of lengths) expect(lengthText(m)).toBe(text)
    const timer: [number, string][] = [[0, '0:00'], [59, '0:59'], [1800, '30:00'], [3599, '59:59'], [3600, '1:00:00'], [5405, '1:30:05']]
    for (const [s, text] of timer) expect(studyTimerText(s)).toBe(text)
    expect(lengthChoices(30)).toEqual([10, 15, 20, 25, 30, 45, 60, 90, 120])
    expect(lengthChoices(40)).toEqual([10, 15, 20, 25, 30, 40, 45, 60, 90, 120])
    expect(localFieldTime('')).toBeNull()
    expect(localFieldTime('2026-03-11T19:00')).toBe(new Date(2026, 2, 11, 19, 0).getTime())
  })
})
