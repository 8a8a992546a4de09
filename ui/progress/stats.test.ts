import { describe, expect, it } from 'vitest'
import { badgeTexts } from './stats'

describe('home badge texts', () => {
  it.each([
    [{ pagesToday: 3, goal: null, streak: 0, goalMet: false }, 'No daily goal yet'],
    [{ pagesToday: 3, goal: 10, streak: 2, goalMet: false }, '3 of 10 pages today'],
    [{ pagesToday: 12, goal: 10, streak: 3, goalMet: true }, 'Goal met today'],
  ])('%o reads "%s"', (badge, text) => {
    expect(badgeTexts(badge).goal).toBe(text)
  })

  it('writes the streak as a day count', () => {
    expect(badgeTexts({ pagesToday: 0, goal: 5, streak: 4, goalMet: false }).streak).toBe('🔥 4-day streak')
  })
})
