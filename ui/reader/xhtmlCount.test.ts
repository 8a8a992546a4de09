// @vitest-environment jsdom
import { describe, expect, it } from 'vitest'
import { countDocument } from './counting'
import { countXhtml } from './xhtmlCount'

const file = (body: string, head = '<title>T</title>') =>
  `<?xml version="1.0" encoding="utf-8"?>\n<!DOCTYPE html>\n<html xmlns="http://www.w3.org/1999/xhtml" xmlns:epub="http://www.idpf.org/2007/ops"><head>${head}</head>\n<body class="c">${body}</body>\n</html>\n`

describe('counting a chapter file without a DOM', () => {
  it.each([
    ['plain paragraphs', file('\n  <p>Hello   world</p>\n  <p> spaced  out </p>\n')],
    ['references', file('<p>Fish &amp; chips &#233;t&#xE9; &lt;3&gt; &quot;x&apos;</p><p>a&#160;&#160;b</p>')],
    ['comments and instructions split text', file('<p>a <!-- note --> b<?pi x?> c</p>')],
    ['CDATA never counts', file('<p>a<![CDATA[ hidden <b> ]]>b</p>')],
    ['hidden containers', file('<p>x</p><script>var a = 1 &lt; 2</script><style>p{}</style><noscript>n</noscript><svg xmlns="http://www.w3.org/2000/svg"><title>t</title><text>svg text</text></svg>')],
    ['prefixed and empty elements', file('<epub:switch><p>in</p></epub:switch><br/><img src="a.png" alt="x"/><p/>')],
    ['attributes of every kind', file(`<p id='a' title="&amp;&#60;" epub:type="note">t</p>`)],
    ['a body that is empty', file('')],
    ['line breaks of every kind', file('<p>one\r\ntwo\rthree</p>')],
  ])('counts %s as the parsed document does', (_, text) => {
    const doc = new DOMParser().parseFromString(text, 'application/xhtml+xml')
    expect(doc.querySelector('parsererror')).toBeNull()
    expect(countXhtml(text)).toBe(countDocument(doc))
  })

  it.each([
    ['a named entity of HTML', file('<p>a&nbsp;b</p>')],
    ['a bare ampersand', file('<p>fish & chips</p>')],
    ['mismatched tags', file('<p><b>bold</p></b>')],
    ['an unquoted attribute', file('<p class=x>t</p>')],
    ['a duplicate attribute', file('<p class="a" class="b">t</p>')],
    ['an undeclared prefix', file('<ops:p>t</ops:p>')],
    ['no XHTML namespace', '<html><body><p>t</p></body></html>'],
    ['an internal DTD subset', '<!DOCTYPE html [<!ENTITY x "y">]><html xmlns="http://www.w3.org/1999/xhtml"><body>&x;</body></html>'],
    ['an unclosed element', file('<p>t')],
    ['text after the root', file('<p>t</p>') + 'tail'],
    ['a lower-case doctype', file('<p>t</p>').replace('<!DOCTYPE', '<!doctype')],
    ['a body inside another element', file('<div><body>t</body></div>')],
  ])('leaves a file with %s to the parsed document', (_, text) => {
    expect(countXhtml(text)).toBeNull()
  })
})
