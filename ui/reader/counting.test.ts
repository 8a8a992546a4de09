// @vitest-environment jsdom
import { describe, expect, it } from 'vitest'
import { countDocument, countedLength, offsetOfPoint, pointOfOffset, rangeBetween } from './counting'

const html = (body: string, head = '') =>
  new DOMParser().parseFromString(`<!DOCTYPE html><html><head>${head}</head><body>${body}</body></html>`, 'text/html')

describe('counting rule', () => {
  it.each([
    ['a  \n b', 3],
    [' a  \n b', 4],
    ['abc', 3],
    [' \n ', 1],
  ])('counted length of %j is %i', (text, n) => {
    expect(countedLength(text)).toBe(n)
  })

  it('counts text nodes under body, skipping white-space-only nodes and hidden containers', () => {
    const doc = html(
      '<p>a  \n b</p>\n  \n<p> a  \n b</p><noscript>nope</noscript><script>var x</script><style>p{}</style>' +
        '<div data-skip>note</div><ruby>漢<rt>kan</rt></ruby>',
      '<title>Title text</title>',
    )
    expect(countDocument(doc)).toBe(3 + 4 + 4 + 1 + 3)
  })

  it('counts nothing in a document without text', () => {
    expect(countDocument(html('<p>  </p><img src="x.png">'))).toBe(0)
  })
})

describe('offsets and DOM points', () => {
  const doc = html('<p>Hello   world</p>\n<p> again <b>bold</b></p>')
  // counted text: "Hello world" (11) + " again " (7) + "bold" (4) = 22

  it('maps points to offsets through collapsed white space', () => {
    const [p1, p2] = Array.from(doc.querySelectorAll('p'))
    const hello = p1.firstChild!
    expect(offsetOfPoint(doc, hello, 0)).toBe(0)
    expect(offsetOfPoint(doc, hello, 8)).toBe(6) // "Hello   " counts 6
    expect(offsetOfPoint(doc, p2.firstChild!, 1)).toBe(12)
    expect(offsetOfPoint(doc, p2, 1)).toBe(18) // element point before <b>
    expect(offsetOfPoint(doc, doc.querySelector('b')!.firstChild!, 4)).toBe(22)
  })

  it('maps offsets back to the same points', () => {
    for (const k of [0, 3, 5, 6, 10, 11, 12, 17, 18, 21]) {
      const r = pointOfOffset(doc, k)
      expect(offsetOfPoint(doc, r.startContainer, r.startOffset)).toBe(k)
      expect(r.collapsed).toBe(true)
    }
    const mid = pointOfOffset(doc, 6)
    expect((mid.startContainer as Text).data.slice(mid.startOffset)).toBe('world')
  })

  it('puts offsets past the end at the end of the last counted node', () => {
    const r = pointOfOffset(doc, 500)
    expect(r.startContainer.textContent).toBe('bold')
    expect(r.startOffset).toBe(4)
    const empty = html('')
    expect(pointOfOffset(empty, 3).startContainer).toBe(empty.body)
  })

  it('maps points in white-space-only nodes and after the last counted node', () => {
    const spaced = html('<p>one</p>\n  \n<p>two</p>')
    const gap = spaced.body.childNodes[1]
    expect(offsetOfPoint(spaced, gap, 1)).toBe(3)
    expect(offsetOfPoint(spaced, spaced.body, spaced.body.childNodes.length)).toBe(6)
  })

  it('follows changes to the document after the first lookup', () => {
    const changing = html('<p>Hello</p><p>world</p>')
    const world = changing.querySelectorAll('p')[1].firstChild!
    expect(offsetOfPoint(changing, world, 0)).toBe(5)
    ;(changing.querySelector('p')!.firstChild as Text).data = 'Hello there'
    expect(offsetOfPoint(changing, world, 0)).toBe(11)
    changing.body.insertBefore(changing.createTextNode('Once '), changing.body.firstChild)
    expect(offsetOfPoint(changing, world, 0)).toBe(16)
    expect((pointOfOffset(changing, 2).startContainer as Text).data).toBe('Once ')
  })

  it('gives the text between two offsets', () => {
    expect(rangeBetween(doc, 6, 15).toString()).toBe('world\n aga')
  })
})
