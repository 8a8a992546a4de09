import { describe, expect, it } from 'vitest'
import { remFontSize } from './bookStyles'

describe('book font sizes', () => {
  it.each([
    ['medium', '1rem'],
    ['X-Large', '1.5rem'],
    ['12pt', '1rem'],
    ['24px', '1.5rem'],
    ['0.5in', '3rem'],
    ['1pc', '1rem'],
    ['10.5pt', '0.875rem'],
    ['1em', null],
    ['120%', null],
    ['larger', null],
    ['calc(1em + 2px)', null],
    ['inherit', null],
  ])('%s in rem is %s', (value, rem) => {
    expect(remFontSize(value)).toBe(rem)
  })
})
