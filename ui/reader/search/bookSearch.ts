// Finding words in the open book, ignoring letter case and accents. Each section's counted text is folded
// once (lower case, marks removed) with the counted offset of every folded character, so a match maps
// straight back to the book's absolute offsets, pages and highlights' anchors.

import { countedNodes } from '../counting'

// A section's text as searched: the folded characters and, for each, its counted offset in the section
// and its place in the text shown around matches (the counted text with a space where blocks meet).
export interface FoldedText {
  text: string
  offsets: Int32Array
  shownAt: Int32Array
  shown: string
  // How many counted characters the text holds.
  counted: number
}

const MARKS = /\p{M}/gu
const MARK = /^\p{M}$/u

export function foldString(s: string): string {
  return s.normalize('NFD').replace(MARKS, '').toLowerCase()
}

// Folds counted text given as its parts (counted nodes) in order: one entry per folded character,
// pointing at the counted character it came from. Before each part that starts a new block a space keeps
// the words of two blocks apart, unless white space is already there.
export function foldParts(parts: string[], newBlock: boolean[] = []): FoldedText {
  let capacity = 16
  for (const p of parts) capacity += p.length + 1
  let offsets = new Int32Array(capacity)
  let shownAt = new Int32Array(capacity)
  const text: string[] = []
  const shown: string[] = []
  let n = 0 // folded characters so far
  let counted = 0
  let shownLength = 0
  const room = (more: number) => {
    if (n + more <= offsets.length) return
    const size = Math.max(offsets.length * 2, n + more)
    const grownOffsets = new Int32Array(size)
    grownOffsets.set(offsets)
    offsets = grownOffsets
    const grownShown = new Int32Array(size)
    grownShown.set(shownAt)
    shownAt = grownShown
  }
  let last = ''
  parts.forEach((part, p) => {
    if (!part) return
    if (newBlock[p] && last && !last.endsWith(' ') && !part.startsWith(' ')) {
      room(1)
      offsets[n] = counted
      shownAt[n++] = shownLength
      text.push(' ')
      shown.push(' ')
      shownLength++
    }
    const folded = foldString(part)
    if (folded.length === part.length) {
      // Each character folded to one: the common case, done in one go.
      room(part.length)
      for (let k = 0; k < part.length; k++) {
        offsets[n] = counted + k
        shownAt[n++] = shownLength + k
      }
      text.push(folded)
    } else {
      for (let i = 0; i < part.length; ) {
        const ch = String.fromCodePoint(part.codePointAt(i)!)
        const f = foldString(ch)
        room(f.length)
        for (let k = 0; k < f.length; k++) {
          offsets[n] = counted + i
          shownAt[n++] = shownLength + i
        }
        text.push(f)
        i += ch.length
      }
    }
    shown.push(part)
    counted += part.length
    shownLength += part.length
    last = part
  })
  return { text: text.join(''), offsets: offsets.subarray(0, n), shownAt: shownAt.subarray(0, n), shown: shown.join(''), counted }
}

// The same for counted text in one piece, with the counted offsets where new blocks start.
export function foldCounted(counted: string, breaks: number[] = []): FoldedText {
  const cuts = [...new Set([0, ...breaks.filter((b) => b > 0 && b < counted.length), counted.length])].sort((a, b) => a - b)
  const parts: string[] = []
  const newBlock: boolean[] = []
  for (let k = 0; k + 1 < cuts.length; k++) {
    parts.push(counted.slice(cuts[k], cuts[k + 1]))
    newBlock.push(k > 0)
  }
  return foldParts(parts, newBlock)
}

const BLOCK = 'p, div, h1, h2, h3, h4, h5, h6, li, blockquote, section, article, pre, dd, dt, tr, td, th, figcaption, aside, header, footer, body'

// The counted text of a section document as parts (each counted node with its white space runs made one
// space), each marked when it starts another block than the node before it.
export function countedParts(doc: Document): { parts: string[]; newBlock: boolean[] } {
  const parts: string[] = []
  const newBlock: boolean[] = []
  let block: Element | null = null
  for (const node of countedNodes(doc)) {
    const own = node.parentElement?.closest(BLOCK) ?? null
    newBlock.push(own !== block)
    block = own
    parts.push(node.data.replace(/\s+/g, ' '))
  }
  return { parts, newBlock }
}

export interface Match {
  start: number // counted offsets in the section, end exclusive
  end: number
  context: string
}

const CONTEXT_CHARS = 40

// The words around a match: about 40 characters each side, cut at word boundaries, with "…" where cut.
export function contextOf(counted: string, start: number, end: number): string {
  let from = Math.max(0, start - CONTEXT_CHARS)
  let to = Math.min(counted.length, end + CONTEXT_CHARS)
  if (from > 0) {
    const space = counted.indexOf(' ', from)
    if (space !== -1 && space < start) from = space + 1
  }
  if (to < counted.length) {
    const space = counted.lastIndexOf(' ', to)
    if (space >= end) to = space
  }
  return (from > 0 ? '…' : '') + counted.slice(from, to).trim() + (to < counted.length ? '…' : '')
}

// Every match of a folded query in a folded section, in order, at most `limit`.
export function findIn(section: FoldedText, query: string, limit = Infinity): Match[] {
  const out: Match[] = []
  if (!query) return out
  for (let j = section.text.indexOf(query); j !== -1 && out.length < limit; j = section.text.indexOf(query, j + query.length)) {
    const start = section.offsets[j]
    const shownStart = section.shownAt[j]
    const lastShown = section.shownAt[j + query.length - 1]
    // A character may be a surrogate pair, and marks after the last letter (a decomposed accent) belong
    // to it: the match ends after all of them.
    let shownEnd = lastShown + (section.shown.codePointAt(lastShown)! > 0xffff ? 2 : 1)
    while (shownEnd < section.shown.length && MARK.test(section.shown[shownEnd])) shownEnd++
    const end = section.offsets[j + query.length - 1] + (shownEnd - lastShown)
    out.push({ start, end, context: contextOf(section.shown, shownStart, shownEnd) })
  }
  return out
}
