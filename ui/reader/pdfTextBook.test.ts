import { describe, expect, it } from 'vitest'
import { absoluteToPagePoint, absoluteToPdfRange, pdfAnchorToAbsolute, type PdfTextBuild, rawToAbsolute } from './pdfTextBook'

// Page 0: "Hello" "big wide" "exam-", cut as "exam" and a hidden "-" (the word goes on in the next
// paragraph line); page 1 has no text (its notice counts 95 and has no spans); page 2: "ple end".
const build: PdfTextBuild = {
  htmlChapters: [],
  pageStarts: [0, 18, 113],
  spans: [[0, 5, 0, 5, 5, 8, 5, 8, 13, 4, 13, 4, 17, 1, 17, 1], [], [0, 7, 113, 7]],
  pageSection: [0, 0, 0],
  chapterChars: [120],
  totalChars: 120,
  textChars: 25,
}

describe('PDF text view offsets', () => {
  it('maps a page text offset to the view', () => {
    const cases: [string, number, boolean, number | null][] = [
      ['the first character', 0, false, 0],
      ['inside a span', 3, false, 3],
      ['a span start', 5, false, 5],
      ['an end at a span end', 13, true, 13],
      ['a start at a span end: the next span', 13, false, 13],
      ['the hidden hyphen', 17, false, 17],
      ['the end of the page text', 18, true, 18],
      ['past the page text', 40, false, 18],
    ]
    for (const [name, raw, inclusive, expected] of cases) expect(rawToAbsolute(build.spans[0], raw, inclusive), name).toBe(expected)
    expect(rawToAbsolute(build.spans[1], 0, false)).toBeNull()
    // White space collapsed in the view: an offset past the counted length stays inside the span.
    expect(rawToAbsolute([0, 9, 0, 8], 9, true)).toBe(8)
  })

  it('maps a view offset to a page and its text offset', () => {
    const cases: [string, number, boolean, { page: number; raw: number } | null][] = [
      ['the start', 0, false, { page: 0, raw: 0 }],
      ['inside a span', 9, false, { page: 0, raw: 9 }],
      ['an end at a span end', 13, true, { page: 0, raw: 13 }],
      ['the hidden hyphen', 17, false, { page: 0, raw: 17 }],
      ['inside the notice of a page without text', 60, false, null],
      ['the third page', 115, false, { page: 2, raw: 2 }],
      ['the end of the book', 120, true, { page: 2, raw: 7 }],
      ['past the end', 120, false, null],
    ]
    for (const [name, offset, inclusive, expected] of cases) expect(absoluteToPagePoint(build, offset, inclusive), name).toEqual(expected)
  })

  it('carries a highlight between the views', () => {
    // "wide" on page 0.
    expect(pdfAnchorToAbsolute(build, 0, 9, 13)).toEqual({ start: 9, end: 13 })
    expect(absoluteToPdfRange(build, 9, 13)).toEqual({ page: 0, start: 9, end: 13 })
    // A selection running into the next page is cut at the end of its first page's text.
    expect(absoluteToPdfRange(build, 13, 116)).toEqual({ page: 0, start: 13, end: 18 })
    expect(absoluteToPdfRange(build, 60, 70)).toBeNull()
  })
})
