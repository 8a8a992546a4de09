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

// The counted nodes of a shown document with the counted offset at which each starts, built once per
// document: a flow holds a whole group of chapters, and every relocation maps two points. Any change to
// the document's nodes or text makes the next lookup build it again.
interface CountIndex {
  nodes: Text[]
  starts: number[]
  lengths: number[]
  positions: Map<Text, number>
  stale: boolean
  watch: MutationObserver | null
}

const countIndexes = new WeakMap<Document, CountIndex>()

function countIndex(doc: Document): CountIndex {
  const known = countIndexes.get(doc)
  if (known && !known.stale && !(known.watch && known.watch.takeRecords().length > 0)) return known
  known?.watch?.disconnect()
  const nodes = countedNodes(doc)
  const starts: number[] = []
  const lengths: number[] = []
  const positions = new Map<Text, number>()
  let total = 0
  nodes.forEach((node, i) => {
    const length = countedLength(node.data)
    starts.push(total)
    lengths.push(length)
    positions.set(node, i)
    total += length
  })
  const index: CountIndex = { nodes, starts, lengths, positions, stale: false, watch: null }
  if (typeof MutationObserver === 'function') {
    index.watch = new MutationObserver(() => (index.stale = true))
    index.watch.observe(doc, { subtree: true, childList: true, characterData: true })
  }
  countIndexes.set(doc, index)
  return index
}

// Offset of a DOM point (node, offset) in the counted text of its document.
export function offsetOfPoint(doc: Document, node: Node, offset: number): number {
  const { nodes, starts, lengths, positions } = countIndex(doc)
  const at = positions.get(node as Text)
  if (at !== undefined) return starts[at] + countedLength((node as Text).data.slice(0, offset))
  // Any other point counts everything in the nodes that start before it: the first counted node at or
  // after the point, by bisection in document order.
  const point = doc.createRange()
  point.setStart(node, offset)
  point.collapse(true)
  let low = 0
  let high = nodes.length
  while (low < high) {
    const mid = (low + high) >> 1
    if (point.comparePoint(nodes[mid], 0) >= 0) high = mid
    else low = mid + 1
  }
  return low < nodes.length ? starts[low] : nodes.length ? starts[nodes.length - 1] + lengths[nodes.length - 1] : 0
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
  const { nodes, starts, lengths } = countIndex(doc)
  const rest = Math.max(0, Math.round(k))
  // The last node that starts at or before the offset.
  let low = 0
  let high = nodes.length
  while (low < high) {
    const mid = (low + high) >> 1
    if (starts[mid] <= rest) low = mid + 1
    else high = mid
  }
  const i = low - 1
  if (i >= 0 && rest < starts[i] + lengths[i]) {
    range.setStart(nodes[i], indexOfCount(nodes[i].data, rest - starts[i]))
    range.collapse(true)
    return range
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
