import { describe, expect, it } from 'vitest'
import { resetConfirmed } from './ReadingStatsSection'

describe('resetConfirmed', () => {
  it.each([
    ['reset', true],
    ['Reset ', true],
    ['  RESET', true],
    ['reset!', false],
    ['', false],
    ['rest', false],
  ])('%j → %s', (typed, ok) => {
    expect(resetConfirmed(typed)).toBe(ok)
  })
})
