// @vitest-environment jsdom
import { describe, expect, it } from 'vitest'
import { countDocument } from './counting'
import { groupBySize, joinSections, mergeDocuments } from './joinSections'
import type { BookDocument } from './bookDocument'

describe('grouping sections into flows', () => {
  it.each([
    [[500], [[0]]],
    [[1_000_000, 1_000_000, 1_000_000], [[0], [1], [2]]],
    [Array(6).fill(700_000), [[0, 1], [2, 3], [4, 5]]],
    [[2_000_000, 10, 10], [[0], [1, 2]]],
    [[0, 0, 1_500_000], [[0, 1, 2]]],
  ])('sizes %j group as %j', (sizes, groups) => {
    expect(groupBySize(sizes)).toEqual(groups)
  })
})

const parse = (s: string) => new DOMParser().parseFromString(s, 'text/html')

describe('merging chapter documents', () => {
  it('marks each member, copies new head styles once and drops scripts', () => {
    const a = parse('<html><head><style>p{color:red}</style></head><body><p id="a1">One</p></body></html>')
    const b = parse(
      '<html><head><style>p{color:red}</style><link rel="StyleSheet" href="b.css"><meta name="x"></head>' +
        '<body class="chap" style="margin:0"><p id="b1" onclick="alert(1)">Two</p><script>parent.x=1</script></body></html>',
    )
    const c = parse('<html><head><link rel="stylesheet" href="b.css"></head><body><p>Three</p></body></html>')
    const doc = mergeDocuments([
      { doc: a, index: 2 },
      { doc: b, index: 3 },
      { doc: c, index: 5 },
    ])!
    const markers = Array.from(doc.querySelectorAll('[data-ln-section]'))
    expect(markers.map((m) => [m.localName, m.getAttribute('data-ln-section')])).toEqual([
      ['span', '2'],
      ['div', '3'],
      ['span', '5'],
    ])
    expect(doc.body.firstElementChild!.getAttribute('data-ln-section')).toBe('2')
    const div = markers[1]
    expect(div.getAttribute('class')).toBe('chap')
    expect(div.querySelector('#b1')).not.toBeNull()
    expect(doc.querySelectorAll('head style').length).toBe(1)
    expect(doc.querySelectorAll('head link').length).toBe(1)
    expect(doc.querySelector('meta[name=x]')).toBeNull()
    expect(doc.querySelector('script')).toBeNull()
    expect(doc.querySelector('[onclick]')).toBeNull()
    expect(doc.body.textContent).toBe('OneTwoThree')
  })

  it('counts exactly what its members count', () => {
    const members = [
      '<html><head><title>T</title></head><body>\n  <p>Hello   world</p>\n</body></html>',
      '<html><body class="c"> <h1>Two</h1><p> spaced  out </p><script>x()</script></body></html>',
      '<html><body>tail text<noscript>no</noscript></body></html>',
    ].map((html) => parse(html))
    const sum = members.reduce((n, d) => n + countDocument(d), 0)
    const merged = mergeDocuments(members.map((doc, index) => ({ doc: parse(doc.documentElement.outerHTML), index })))!
    expect(countDocument(merged)).toBe(sum)
  })
})

describe('joinSections', () => {
  const section = (id: string, size: number, linear = 'yes') => ({ id, size, linear, load: () => `blob:${id}` })

  it('leaves a book with a single linear section alone', () => {
    const book: BookDocument = { sections: [section('a', 10), section('n', 10, 'no')] }
    expect(joinSections(book)).toBe(book)
  })

  it('resolves links through the groups, and links into non-linear sections lead nowhere', () => {
    const book: BookDocument = {
      sections: [section('a', 10), section('notes', 10, 'no'), section('b', 10)],
      resolveHref: (href: string) => ({ index: Number(href), anchor: (doc: Document) => doc.getElementById('x') }),
      splitTOCHref: () => [],
    }
    const joined = joinSections(book)
    expect(joined.sections.map((s) => s.id)).toEqual(['flow-0'])
    expect(joined.sections[0].size).toBe(20)
    expect(joined.splitTOCHref).toBeUndefined()
    expect(joined.resolveHref!('1')).toBeNull()
    const target = joined.resolveHref!('2')!
    expect(target.index).toBe(0)
    const doc = parse('<body><span data-ln-section="0"></span>a<span data-ln-section="2"></span>b</body>')
    expect(target.anchor!(doc)).toBe(doc.querySelector('[data-ln-section="2"]'))
  })
})
