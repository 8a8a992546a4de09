import { describe, expect, it } from 'vitest'
import { wordBounds } from './words'

describe('wordBounds', () => {
  const word = (text: string, offset: number) => {
    const b = wordBounds(text, offset)
    return b && text.slice(b.start, b.end)
  }
  it.each([
    ['the quiet farm', 4, 'quiet'], // on the first letter
    ['the quiet farm', 8, 'quiet'], // on the last letter
    ['the quiet farm', 9, 'quiet'], // just after the word: the caret after its last letter
    ['the quiet farm', 14, 'farm'], // the end of the text
    ['don’t stop', 2, 'don’t'],
    ['well-read books', 6, 'well-read'],
    ['“Hello,” she said', 3, 'Hello'],
    ['naïve café', 8, 'café'],
    ['page 1500 of it', 6, '1500'],
  ])('%j at %i is %j', (text, offset, expected) => {
    expect(word(text, offset)).toBe(expected)
  })
  it.each([
    ['a  b', 2],
    [' — ', 1],
    ['', 0],
    ['end -', 5],
  ])('%j at %i is between words', (text, offset) => {
    expect(wordBounds(text, offset)).toBeNull()
  })
})
