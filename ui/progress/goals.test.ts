import { describe, expect, it } from 'vitest'
import { goalFromField } from './goals'

describe('goal field', () => {
  it.each([
    ['25', 25],
    ['1', 1],
    ['10000', 10000],
    ['12.6', 12.6],
    [' 40 ', 40],
    ['0', null],
    ['10001', null],
    ['-3', null],
    ['', null],
    ['abc', null],
    ['Infinity', null],
    ['1e3', 1000],
  ])('%j reads as %j', (text, value) => {
    expect(goalFromField(text)).toBe(value)
  })
})
