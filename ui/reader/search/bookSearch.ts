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
}

const MARKS = /\p{M}/gu
const MARK = /^\p{M}$/u

export function foldString(s: string): string {
  return s.normalize('NFD').replace(MARKS, '').toLowerCase()
}

// Folds counted text: one entry per folded character, pointing at the counted character it came from.
// At each of `breaks` (counted offsets where a new block starts) a space keeps the words of two blocks
// apart, unless white space is already there.
export function foldCounted(counted: string, breaks: number[] = []): FoldedText {
  let text = ''
  let shown = ''
  const offsets: number[] = []
  const shownAt: number[] = []
  let b = 0
  for (let i = 0; i < counted.length; ) {
    while (b < breaks.length && breaks[b] < i) b++
    if (breaks[b] === i && i > 0 && counted[i - 1] !== ' ' && counted[i] !== ' ') {
      text += ' '
      offsets.push(i)
      shownAt.push(shown.length)
      shown += ' '
    }
    const code = counted.codePointAt(i)!
    const ch = String.fromCodePoint(code)
    // Plain ASCII folds by itself; the rest goes through Unicode.
    const folded = code < 128 ? ch.toLowerCase() : foldString(ch)
    for (let k = 0; k < folded.length; k++) {
      offsets.push(i)
      shownAt.push(shown.length)
    }
    text += folded
    shown += ch
    i += ch.length
  }
  return { text, offsets: Int32Array.from(offsets), shownAt: Int32Array.from(shownAt), shown }
}

const BLOCK = 'p, div, h1, h2, h3, h4, h5, h6, li, blockquote, section, article, pre, dd, dt, tr, td, th, figcaption, aside, header, footer, body'

// The counted text of a section document (each counted node with its white space runs made one space)
// and the counted offsets where a node starts another block than the node before it.
export function countedText(doc: Document): { counted: string; breaks: number[] } {
  let counted = ''
  const breaks: number[] = []
  let block: Element | null = null
  for (const node of countedNodes(doc)) {
    const own = node.parentElement?.closest(BLOCK) ?? null
    if (own !== block) breaks.push(counted.length)
    block = own
    counted += node.data.replace(/\s+/g, ' ')
  }
  return { counted, breaks }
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
