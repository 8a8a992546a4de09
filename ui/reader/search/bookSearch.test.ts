import { describe, expect, it } from 'vitest'
import { contextOf, findIn, foldCounted, foldString } from './bookSearch'

describe('searching a book', () => {
  const cases: { what: string; text: string; query: string; found: string[] }[] = [
    { what: 'ignores letter case', text: 'The River and the river', query: 'river', found: ['River', 'river'] },
    { what: 'ignores accents in the book', text: 'un café, deux cafés', query: 'cafe', found: ['café', 'café'] },
    { what: 'ignores accents in the query', text: 'Resume the resumé', query: 'résumé', found: ['Resume', 'resumé'] },
    { what: 'matches decomposed accents', text: 'cafe\u0301 noir', query: 'café', found: ['cafe\u0301'] },
    { what: 'keeps offsets after letters that fold longer', text: 'İstanbul and Paris', query: 'paris', found: ['Paris'] },
    { what: 'counts characters outside the basic plane', text: '𝒜 story of 𝒜', query: '𝒜', found: ['𝒜', '𝒜'] },
    { what: 'finds nothing for an empty query', text: 'anything', query: '', found: [] },
  ]
  for (const c of cases) {
    it(c.what, () => {
      const matches = findIn(foldCounted(c.text), foldString(c.query))
      expect(matches.map((m) => c.text.slice(m.start, m.end))).toEqual(c.found)
    })
  }

  it('shows a few words around a match, cut at words', () => {
    const text = 'alpha bravo charlie delta echo foxtrot golf hotel india juliet kilo lima mike november oscar papa quebec romeo sierra'
    const start = text.indexOf('kilo')
    expect(contextOf(text, start, start + 4)).toBe('…echo foxtrot golf hotel india juliet kilo lima mike november oscar papa quebec…')
    expect(contextOf('short text', 0, 5)).toBe('short text')
  })

  it('keeps the words of two blocks apart without moving the offsets', () => {
    const counted = 'The end.Next part'
    const [m] = findIn(foldCounted(counted, [0, 8]), 'next')
    expect(counted.slice(m.start, m.end)).toBe('Next')
    expect(m.context).toBe('The end. Next part')
    expect(findIn(foldCounted(counted, [0, 8]), 'end.next')).toEqual([])
  })

  it('stops at the limit', () => {
    expect(findIn(foldCounted('a a a a a'), 'a', 3)).toHaveLength(3)
  })
})
