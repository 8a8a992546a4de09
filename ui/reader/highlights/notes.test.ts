import { describe, expect, it } from 'vitest'
import { insertPage, wordCount } from './notes'

describe('the notepad', () => {
  it.each([
    ['', '0 words'],
    ['one', '1 word'],
    ['  two\nwords  ', '2 words'],
  ])('counts the words of %j as %s', (text, shown) => {
    expect(wordCount(text)).toBe(shown)
  })

  it.each([
    { text: '', from: 0, to: 0, out: 'Page 4: ', cursor: 8 },
    { text: 'Idea', from: 4, to: 4, out: 'Idea\nPage 4: ', cursor: 13 },
    { text: 'Idea\n', from: 5, to: 5, out: 'Idea\nPage 4: ', cursor: 13 },
    { text: 'Idea old', from: 5, to: 8, out: 'Idea \nPage 4: ', cursor: 14 },
  ])('inserts the page into $text at $from–$to', ({ text, from, to, out, cursor }) => {
    expect(insertPage(text, from, to, 4)).toEqual({ text: out, cursor })
  })
})
