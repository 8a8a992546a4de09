import { describe, expect, it } from 'vitest'
import { anchorPage, anchorSortKey, formatAnchor, groupKey, parseAnchor, repairPdfAnchor } from './anchors'
import { buildLayout } from './sectionLayout'

describe('anchors', () => {
  it.each([
    ['flow2:o12045-12190', { kind: 'text', tag: 'flow2:', start: 12045, end: 12190 }, 'flow2:o'],
    ['chap2:p14:220-305', { kind: 'pdf', tag: 'chap2:', page: 14, start: 220, end: 305 }, 'chap2:p14'],
  ])('parses %s', (s, anchor, key) => {
    const a = parseAnchor(s)!
    expect(a).toEqual(anchor)
    expect(formatAnchor(a)).toBe(s)
    expect(groupKey(a)).toBe(key)
  })

  it.each(['flow2:o12-', 'epubcfi(/6/4)', 'chap2:p1:2', 'flow2:x1-2', ''])('rejects %j', (s) => {
    expect(parseAnchor(s)).toBeNull()
  })

  it('gives pages and sort keys', () => {
    const layout = buildLayout([5000])
    expect(anchorPage(parseAnchor('flow2:o3001-3010')!, layout)).toBe(3)
    expect(anchorSortKey(parseAnchor('flow2:o3001-3010')!)).toBe(3001)
    expect(anchorPage(parseAnchor('chap2:p3:10-20')!, null)).toBe(4)
    expect(anchorSortKey(parseAnchor('chap2:p3:10-20')!)).toBe(3_000_010)
  })

  it('folds a PDF anchor back into a shorter text layer', () => {
    expect(formatAnchor(repairPdfAnchor(parseAnchor('chap2:p3:1200-1260')!, 600)!)).toBe('chap2:p3:0-60')
    expect(formatAnchor(repairPdfAnchor(parseAnchor('chap2:p3:1190-1260')!, 600)!)).toBe('chap2:p3:590-600')
    expect(repairPdfAnchor(parseAnchor('chap2:p3:100-160')!, 600)).toBeNull()
    expect(repairPdfAnchor(parseAnchor('chap2:p3:1200-1260')!, 0)).toBeNull()
  })
})
