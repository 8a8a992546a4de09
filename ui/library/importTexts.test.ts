import { describe, expect, it } from 'vitest'
import {
  addedLine,
  addedTitles,
  canSaveTitles,
  changedTitles,
  closesByItself,
  clothColour,
  nextProgress,
  progressFraction,
  progressText,
  removeBookMessage,
  sizeText,
  titleCheckHeading,
  titleCheckText,
} from './importTexts'

describe('progress', () => {
  it('words each stage and fills the bar to done / total', () => {
    expect(progressText({ label: 'Finding', done: 0, total: 0, current: null })).toBe('Looking for books…')
    expect(progressText({ label: 'Adding', done: 2, total: 5, current: 'b.epub' })).toBe('Adding 2 of 5…')
    expect(progressText({ label: 'Sorting', done: 3, total: 9, current: null })).toBe('Sorting your books… 3 of 9')
    expect(progressFraction({ label: 'Adding', done: 2, total: 5, current: null })).toBe(0.4)
    expect(progressFraction({ label: 'Finding', done: 0, total: 0, current: null })).toBe(0)
  })

  it('while copying files into the program, counts files and fills the bar by bytes', () => {
    const copying = { label: 'Copying' as const, done: 1, total: 3, current: 'b.epub', sent: 3_500_000, totalBytes: 14_000_000 }
    expect(progressText(copying)).toBe('Copying 1 of 3… 3.5 MB of 14 MB')
    expect(progressFraction(copying)).toBe(0.25)
    expect(progressFraction({ ...copying, totalBytes: 0 })).toBeCloseTo(1 / 3)
    const sizes: [number, string][] = [
      [0, '0 KB'],
      [850_400, '850 KB'],
      [4_249_000, '4.2 MB'],
      [37_400_000, '37 MB'],
      [1_300_000_000, '1.3 GB'],
    ]
    for (const [bytes, text] of sizes) expect(sizeText(bytes)).toBe(text)
  })

  it('keeps the file name after a file is done, until the next file starts', () => {
    const reading = nextProgress(null, { label: 'Adding', done: 0, total: 3, current: 'a.epub' })
    const done = nextProgress(reading, { label: 'Adding', done: 1, total: 3, current: null })
    expect(done.current).toBe('a.epub')
    expect(nextProgress(done, { label: 'Adding', done: 1, total: 3, current: 'b.pdf' }).current).toBe('b.pdf')
    // A name never carries over from finding to adding.
    expect(nextProgress({ label: 'Finding', done: 0, total: 0, current: 'x' }, { label: 'Adding', done: 0, total: 1, current: null }).current).toBeNull()
  })
})

describe('summary notice', () => {
  it('counts added books in the singular and plural and closes by itself only without notes', () => {
    expect(addedLine(0)).toBeNull()
    expect(addedLine(1)).toBe('✅ Added 1 book.')
    expect(addedLine(4)).toBe('✅ Added 4 books.')
    expect(closesByItself({ added: 3, notes: [] })).toBe(true)
    expect(closesByItself({ added: 0, notes: [], message: '✅ Every book is already on the right shelf.' })).toBe(true)
    expect(closesByItself({ added: 0, notes: ['"A" is already in your library, so it was skipped.'] })).toBe(false)
  })
})

describe('title check', () => {
  const found = [
    { bookId: 'a', fileName: 'a.epub', title: 'Alpha' },
    { bookId: 'b', fileName: 'b.pdf', title: 'Beta' },
  ]

  it('checks only the added books, in order', () => {
    expect(
      addedTitles([
        { status: 'added', fileName: 'a.epub', title: 'Alpha', bookId: 'a' },
        { status: 'duplicate', fileName: 'c.epub', title: 'Gamma', bookId: 'c' },
        { status: 'error', fileName: 'd.epub', message: 'File not found' },
        { status: 'added', fileName: 'b.pdf', title: 'Beta', bookId: 'b' },
      ]),
    ).toEqual(found)
  })

  it('words the dialog for one book and for several', () => {
    expect(titleCheckHeading(1)).toBe('Check the title')
    expect(titleCheckHeading(3)).toBe('Check the titles of 3 books')
    expect(titleCheckText(1)).toBe('This is the title Tomelin found. Change it if it isn’t right.')
    expect(titleCheckText(2)).toBe('These are the titles Tomelin found. Change any that aren’t right.')
  })

  it('saves only while no field is blank, and writes only trimmed titles that changed', () => {
    expect(canSaveTitles(['Alpha', 'Beta'])).toBe(true)
    expect(canSaveTitles(['Alpha', '   '])).toBe(false)
    expect(changedTitles(found, ['  Alpha  ', 'Beta'])).toEqual([])
    expect(changedTitles(found, ['Alpha', ' The Beta Book '])).toEqual([{ id: 'b', title: 'The Beta Book' }])
  })
})

describe('books', () => {
  it('asks before removing with the local-only text', () => {
    expect(removeBookMessage('Dune')).toBe(
      'Remove "Dune" from your library?\n\nYour original file is not touched. You can add the book again later.',
    )
  })

  it('gives the same title the same cloth colour, and the empty title hue 0', () => {
    expect(clothColour('')).toBe('hsl(0, 35%, 42%)')
    expect(clothColour('Dune')).toBe(clothColour('Dune'))
    // "ab" = 97 × 31 + 98 = 3105, and 3105 mod 360 = 225.
    expect(clothColour('ab')).toBe('hsl(225, 35%, 42%)')
    // The hash wraps at 2^32 instead of losing precision on long titles.
    expect(clothColour('x'.repeat(500))).toMatch(/^hsl\(\d{1,3}, 35%, 42%\)$/)
  })
})
