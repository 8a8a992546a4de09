import { describe, expect, it } from 'vitest'
import { filterPageInput, pageFieldTarget } from './pageField'

describe('page field', () => {
  it.each([
    ['abc123', '123'],
    ['1234567', '123456'],
    ['12 3', '123'],
    ['', ''],
  ])('typing %j keeps %j', (typed, kept) => {
    expect(filterPageInput(typed)).toBe(kept)
  })

  it.each([
    ['0', 50, 1],
    ['999', 50, 50],
    ['7', 50, 7],
    ['', 50, null],
  ])('Enter on %j of %i goes to %j', (text, total, page) => {
    expect(pageFieldTarget(text, total)).toBe(page)
  })
})
