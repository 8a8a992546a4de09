// The counting rule read straight from a chapter file's text, without a DOM, so that a worker can count a
// book. For well-formed XHTML it gives exactly what counting the document the browser parses from the same
// text gives. Whatever this reading could see differently from the browser (a named entity beyond XML's
// own five, an internal DTD subset, a file that is not well-formed or not in the XHTML namespace) answers
// null, and that file is counted from its parsed document instead.
import { countedLength } from './counting'

const XHTML = 'http://www.w3.org/1999/xhtml'
const NOT_COUNTED = new Set(['script', 'style', 'noscript', 'title', 'head'])
const ENTITIES: Record<string, string> = { amp: '&', lt: '<', gt: '>', quot: '"', apos: "'" }
// Characters XML does not allow in a document.
const NOT_XML = /[\x00-\x08\x0b\x0c\x0e-\x1f\ufffe\uffff]/
const REFERENCE = /&(#x[0-9a-fA-F]+|#[0-9]+|[A-Za-z_][\w.-]*);/g
const HAS_TEXT = /\S/
// XML's own white space only: other spaces inside a tag make the file not well-formed.
const NAME = /[^ \t\r\n/>=<]+/y
const ATTRIBUTE = /[ \t\r\n]+([^ \t\r\n/>=<]+)[ \t\r\n]*=[ \t\r\n]*("[^"<]*"|'[^'<]*')/y
const TAG_END = /[ \t\r\n]*(\/?)>/y
const END_TAG = /<\/([^ \t\r\n/>=<]+)[ \t\r\n]*>/y

function allowed(code: number): boolean {
  return (
    code === 0x9 || code === 0xa || code === 0xd || (code >= 0x20 && code <= 0xd7ff) ||
    (code >= 0xe000 && code <= 0xfffd) || (code >= 0x10000 && code <= 0x10ffff)
  )
}

// Text with its references replaced; null for a reference the browser may read otherwise.
function decode(raw: string): string | null {
  if (!raw.includes('&')) return raw
  if (raw.replace(REFERENCE, '').includes('&')) return null
  let sure = true
  const out = raw.replace(REFERENCE, (_, ref: string) => {
    if (ref[0] !== '#') {
      if (!(ref in ENTITIES)) sure = false
      return ENTITIES[ref] ?? ''
    }
    const code = ref[1] === 'x' ? parseInt(ref.slice(2), 16) : parseInt(ref.slice(1), 10)
    if (!allowed(code)) {
      sure = false
      return ''
    }
    return String.fromCodePoint(code)
  })
  return sure ? out : null
}

interface Open {
  name: string // as written
  skip: boolean // inside an element whose text never counts
}

/** The counted characters of a chapter file's text, or null when only its parsed document can tell. */
export function countXhtml(text: string): number | null {
  if (NOT_XML.test(text) || text.startsWith('\ufeff')) return null
  const stack: Open[] = []
  const prefixes = new Set(['xml', 'xmlns'])
  let total = 0
  let root = false
  let body: 'before' | 'open' | 'done' = 'before'
  let bodyDepth = 0
  let i = 0
  const n = text.length
  while (i < n) {
    const lt = text.indexOf('<', i)
    const stop = lt < 0 ? n : lt
    if (stop > i) {
      const raw = text.slice(i, stop)
      if (raw.includes(']]>')) return null
      if (!stack.length) {
        if (HAS_TEXT.test(raw)) return null // text outside the root element
      } else {
        const data = decode(raw)
        if (data === null) return null
        if (body === 'open' && !stack[stack.length - 1].skip && HAS_TEXT.test(data)) total += countedLength(data)
      }
    }
    if (lt < 0) break
    if (text.startsWith('<!--', lt)) {
      const close = text.indexOf('-->', lt + 4)
      if (close < 0 || text.slice(lt + 4, close).includes('--')) return null
      i = close + 3
    } else if (text.startsWith('<![CDATA[', lt)) {
      // Its own kind of node, which never counts.
      const close = text.indexOf(']]>', lt + 9)
      if (close < 0 || !stack.length) return null
      i = close + 3
    } else if (text.startsWith('<?', lt)) {
      const close = text.indexOf('?>', lt + 2)
      if (close < 0 || (lt > 0 && /^<\?xml[ \t\r\n?]/i.test(text.slice(lt, lt + 6)))) return null
      i = close + 2
    } else if (text.startsWith('<!', lt)) {
      const close = text.indexOf('>', lt)
      if (root || close < 0 || !/^<!DOCTYPE[ \t\r\n]/.test(text.slice(lt, lt + 10)) || text.slice(lt, close).includes('['))
        return null
      i = close + 1
    } else if (text[lt + 1] === '/') {
      END_TAG.lastIndex = lt
      const m = END_TAG.exec(text)
      const open = stack.pop()
      if (!m || !open || m[1] !== open.name) return null
      if (body === 'open' && stack.length === bodyDepth) body = 'done'
      i = END_TAG.lastIndex
    } else {
      NAME.lastIndex = lt + 1
      const name = NAME.exec(text)?.[0]
      if (!name || (root && !stack.length)) return null // a second root element
      let at = NAME.lastIndex
      const attributes = new Map<string, string>()
      for (;;) {
        ATTRIBUTE.lastIndex = at
        const a = ATTRIBUTE.exec(text)
        if (!a) break
        if (attributes.has(a[1])) return null
        const value = decode(a[2].slice(1, -1))
        if (value === null) return null
        attributes.set(a[1], value)
        at = ATTRIBUTE.lastIndex
      }
      TAG_END.lastIndex = at
      const end = TAG_END.exec(text)
      if (!end) return null
      i = TAG_END.lastIndex
      for (const key of attributes.keys()) if (key.startsWith('xmlns:')) prefixes.add(key.slice(6))
      for (const key of [name, ...attributes.keys()]) {
        const colon = key.indexOf(':')
        if (colon >= 0 && !prefixes.has(key.slice(0, colon))) return null
      }
      const colon = name.indexOf(':')
      const local = (colon >= 0 ? name.slice(colon + 1) : name).toLowerCase()
      if (!root) {
        // The root: html in the XHTML namespace, as the reader's documents are.
        if (name !== 'html' || attributes.get('xmlns') !== XHTML) return null
        root = true
      } else if (local === 'body' || local === 'frameset') {
        // Only html's own first body, written plainly, is the body the browser's document has.
        if (name !== 'body' || stack.length !== 1 || body !== 'before') return null
        body = 'open'
        bodyDepth = 1
      }
      const parent = stack[stack.length - 1]
      const skip = !!parent?.skip || (body === 'open' && NOT_COUNTED.has(local))
      if (!end[1]) stack.push({ name, skip })
      else if (body === 'open' && stack.length === bodyDepth) body = 'done' // <body/>
    }
  }
  return root && !stack.length ? total : null
}
