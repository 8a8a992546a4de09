// The character counting rule behind virtual pages: which text nodes of a section document count, how
// long each one is, and how character offsets map to DOM points and back. Window size, fonts and margins
// never enter here, so the same book always counts the same.

const NOT_COUNTED = new Set(['script', 'style', 'noscript', 'title', 'head'])
const WHITE = /\s/
const WHITE_RUNS = /\s+/g
const HAS_TEXT = /\S/

// Length of a text after every run of white space became one space (leading and trailing runs count 1).
export function countedLength(text: string): number {
  return text.replace(WHITE_RUNS, ' ').length
}

// The counted text nodes of a document: text under body, outside script/style/noscript/title/head, with
// at least one character that is not white space. In document order.
export function countedNodes(doc: Document): Text[] {
  const body = doc.body ?? doc.querySelector('body')
  if (!body) return []
  const nodes: Text[] = []
  const walker = doc.createTreeWalker(body, NodeFilter.SHOW_ELEMENT | NodeFilter.SHOW_TEXT, {
    acceptNode(node: Node) {
      if (node.nodeType === Node.ELEMENT_NODE) {
        return NOT_COUNTED.has((node as Element).localName.toLowerCase())
          ? NodeFilter.FILTER_REJECT
          : NodeFilter.FILTER_SKIP
      }
      return HAS_TEXT.test((node as Text).data) ? NodeFilter.FILTER_ACCEPT : NodeFilter.FILTER_SKIP
    },
  })
  for (let n = walker.nextNode(); n; n = walker.nextNode()) nodes.push(n as Text)
  return nodes
}

export function countDocument(doc: Document): number {
  let total = 0
  for (const node of countedNodes(doc)) total += countedLength(node.data)
  return total
}

// Offset of a DOM point (node, offset) in the counted text of its document.
export function offsetOfPoint(doc: Document, node: Node, offset: number): number {
  const point = doc.createRange()
  point.setStart(node, offset)
  point.collapse(true)
  let total = 0
  for (const text of countedNodes(doc)) {
    if (text === node) return total + countedLength(text.data.slice(0, offset))
    if (point.comparePoint(text, 0) >= 0) break // the node starts at or after the point
    total += countedLength(text.data)
  }
  return total
}

// Index inside a text at which `k` counted characters lie before it.
function indexOfCount(text: string, k: number): number {
  const counts = (i: number) => !(WHITE.test(text[i]) && i > 0 && WHITE.test(text[i - 1]))
  let count = 0
  for (let i = 0; i < text.length; i++) {
    if (count >= k) {
      // Past the uncounted rest of a white-space run, so the point sits before visible text.
      while (i < text.length && !counts(i)) i++
      return i
    }
    if (counts(i)) count++
  }
  return text.length
}

// The collapsed range at counted offset k of a document.
export function pointOfOffset(doc: Document, k: number): Range {
  const range = doc.createRange()
  const nodes = countedNodes(doc)
  let rest = Math.max(0, Math.round(k))
  for (const text of nodes) {
    const len = countedLength(text.data)
    if (rest < len) {
      range.setStart(text, indexOfCount(text.data, rest))
      range.collapse(true)
      return range
    }
    rest -= len
  }
  const last = nodes[nodes.length - 1]
  if (last) range.setStart(last, last.data.length)
  else range.setStart(doc.body ?? doc.documentElement, 0)
  range.collapse(true)
  return range
}

export function rangeBetween(doc: Document, from: number, to: number): Range {
  const start = pointOfOffset(doc, from)
  const end = pointOfOffset(doc, to)
  const range = doc.createRange()
  range.setStart(start.startContainer, start.startOffset)
  range.setEnd(end.startContainer, end.startOffset)
  return range
}
