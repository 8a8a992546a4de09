import { describe, expect, it } from 'vitest'
import { creditLabel, milestoneBody } from './GoalFeedback'

describe('goal feedback texts', () => {
  it('counts pages, and XP with the same number only once levels exist', () => {
    expect(creditLabel(1, true)).toBe('+1 page · +1 XP')
    expect(creditLabel(3, true)).toBe('+3 pages · +3 XP')
    expect(creditLabel(1, false)).toBe('+1 page')
    expect(creditLabel(3, false)).toBe('+3 pages')
  })

  it('adds the streak only once it is known and above 0', () => {
    expect(milestoneBody(30, 30, null)).toBe('30 of 30 pages today')
    expect(milestoneBody(30, 30, 0)).toBe('30 of 30 pages today')
    expect(milestoneBody(30, 30, 1)).toBe('30 of 30 pages today · Streak: 1 day 🔥')
    expect(milestoneBody(61, 30, 4)).toBe('61 of 30 pages today · Streak: 4 days 🔥')
  })
})
