import { describe, expect, it } from 'vitest'
import { formatDuration, formatPace, plural } from './format'

describe('progress formatting', () => {
  it.each([
    [-5, '0s'],
    [0, '0s'],
    [42, '42s'],
    [59.6, '1m'],
    [460, '7m'],
    [3599, '59m'],
    [3600, '1h 00m'],
    [3900, '1h 05m'],
    [36000 + 59 * 60, '10h 59m'],
  ])('writes %s seconds as %s', (s, text) => {
    expect(formatDuration(s)).toBe(text)
  })

  it.each([
    [12.4, '12'],
    [10, '10'],
    [9.96, '10'],
    [3.04, '3'],
    [3.26, '3.3'],
    [0, '0'],
  ])('writes pace %s as %s', (n, text) => {
    expect(formatPace(n)).toBe(text)
  })

  it('adds an s unless the count is 1', () => {
    expect(plural(1, 'day')).toBe('1 day')
    expect(plural(2, 'day')).toBe('2 days')
    expect(plural(0, 'book')).toBe('0 books')
    expect(plural(3, 'quiz', 'quizzes')).toBe('3 quizzes')
  })
})
