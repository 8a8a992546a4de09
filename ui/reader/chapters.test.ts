import { describe, expect, it } from 'vitest'
import { chapterLabelAt, finishedChapter, flattenToc, isFrontOrBackMatter, sortChapters } from './chapters'

describe('chapters', () => {
  it('flattens parts into their chapters but keeps chapters whole', () => {
    const toc = [
      { label: 'Part One', subitems: [{ label: 'I' }, { label: 'II' }] },
      { label: 'Chapter 3', subitems: [{ label: '3.1' }] },
      { label: '4. The end', subitems: [{ label: 'x' }] },
      { label: 'Ch. 5', subitems: [{ label: 'y' }] },
    ]
    expect(flattenToc(toc).map((t) => t.label)).toEqual(['Part One', 'I', 'II', 'Chapter 3', '4. The end', 'Ch. 5'])
  })

  it.each([
    ['Cover', true],
    ['Frontcover', true],
    ['Title Page', true],
    ['Acknowledgments', true],
    ['About the Authors', true],
    ['Notes', true],
    ['Indexing the world', false],
    ['Contents of the heart', true],
    ['Chapter 1', false],
    ['Coverage', false],
  ])('%s is front or back matter: %s', (label, yes) => {
    expect(isFrontOrBackMatter(label)).toBe(yes)
  })

  it('reports a finished chapter only on forward turns into a later one', () => {
    const chapters = sortChapters([
      { label: 'Cover', start: 0 },
      { label: 'One', start: 100 },
      { label: 'Two', start: 5000 },
      { label: 'Dup', start: 5000 },
      { label: 'Bad', start: NaN },
    ])
    expect(chapters.map((c) => c.label)).toEqual(['Cover', 'One', 'Two'])
    expect(finishedChapter(chapters, 4000, 5200, 1)).toBe('One')
    expect(finishedChapter(chapters, 4000, 5200, 0)).toBeNull()
    expect(finishedChapter(chapters, 50, 300, 1)).toBeNull() // the cover is front matter
    expect(finishedChapter(chapters, null, 300, 1)).toBeNull()
  })

  it('names the chapter of a screen, the later one on a tie', () => {
    const pages = [
      { label: 'A', startPage: 1 },
      { label: 'B', startPage: 4 },
      { label: 'C', startPage: 4 },
    ]
    expect(chapterLabelAt(pages, 3)).toBe('A')
    expect(chapterLabelAt(pages, 9)).toBe('C')
    expect(chapterLabelAt([{ label: 'Z', startPage: 2 }], 1)).toBeNull()
  })
})
