import { describe, expect, it } from 'vitest'
import {
  absoluteOffset,
  buildLayout,
  formatSectionChars,
  pageOfOffset,
  parseSectionChars,
  sectionPointOfOffset,
  sectionPointOfPage,
} from './sectionLayout'

describe('SectionLayout', () => {
  it.each([
    [[1500], 1],
    [[1501], 2],
    [[1000, 500], 1],
    [[0, 0, 0], 1],
    [[], 1],
  ])('counts %j make %i pages', (chars, pages) => {
    expect(buildLayout(chars).totalPages).toBe(pages)
  })

  it('maps an empty book everywhere to section 0, offset 0', () => {
    const layout = buildLayout([0, 0])
    expect(sectionPointOfOffset(layout, 999)).toEqual({ index: 0, offset: 0 })
    expect(sectionPointOfPage(layout, 5)).toEqual({ index: 0, offset: 0 })
    expect(pageOfOffset(layout, 999)).toBe(1)
  })

  it('turns offsets into pages and section points', () => {
    const layout = buildLayout([1000, 0, 2500])
    expect(layout.starts).toEqual([0, 1000, 1000])
    expect(layout.totalPages).toBe(3)
    expect(pageOfOffset(layout, -5)).toBe(1)
    expect(pageOfOffset(layout, 1499)).toBe(1)
    expect(pageOfOffset(layout, 1500)).toBe(2)
    expect(pageOfOffset(layout, 99999)).toBe(3)
    expect(absoluteOffset(layout, 2, 10)).toBe(1010)
    expect(absoluteOffset(layout, 0, 5000)).toBe(1000)
    expect(absoluteOffset(layout, 7, 1)).toBe(3500)
    // the empty section 1 is skipped: offset 1000 lies in section 2
    expect(sectionPointOfOffset(layout, 1000)).toEqual({ index: 2, offset: 0 })
    expect(sectionPointOfOffset(layout, 1e9)).toEqual({ index: 2, offset: 2499 })
    expect(sectionPointOfPage(layout, 2)).toEqual({ index: 2, offset: 500 })
    expect(sectionPointOfPage(layout, 0)).toEqual({ index: 0, offset: 0 })
  })

  it('uses printed page starts when it has them', () => {
    const layout = buildLayout([300, 700], [0, 120, 650])
    expect(layout.totalPages).toBe(3)
    expect(pageOfOffset(layout, 119)).toBe(1)
    expect(pageOfOffset(layout, 120)).toBe(2)
    expect(pageOfOffset(layout, 5000)).toBe(3)
    expect(sectionPointOfPage(layout, 3)).toEqual({ index: 1, offset: 350 })
  })
})

describe('stored section counts', () => {
  it('reuses only version 2 with one count per section', () => {
    const good = formatSectionChars([10, 20, 30])
    expect(good).toBe('{"v":2,"chars":[10,20,30]}')
    expect(parseSectionChars(good, 3)).toEqual([10, 20, 30])
    expect(parseSectionChars('{"v":1,"chars":[10,20,30]}', 3)).toBeNull()
    expect(parseSectionChars('{"v":2,"chars":[10,20]}', 3)).toBeNull()
    expect(parseSectionChars('{"v":2,"chars":[10,"x",3]}', 3)).toBeNull()
    expect(parseSectionChars('not json', 3)).toBeNull()
    expect(parseSectionChars(null, 3)).toBeNull()
  })
})
