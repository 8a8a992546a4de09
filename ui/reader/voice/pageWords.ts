// The words on screen as ranges of the book's documents, for the reading aids, and the light on the word
// being paced or spoken (the named highlight "ln-pacer").
import type { ReaderController } from '../ReaderController'
import type { TextPoint } from '../words'

export interface PageWord {
  range: Range
  text: string
}

// What every reading aid asks of the reader as it steps through the words on screen.
export interface PageWordsHost {
  pacerWords(): PageWord[]
  showPacer(range: Range | null): void
  next(): void
  atEnd(): boolean
  onScreenRead(): void
  onWord(): void
}

const SKIPPED = 'script, style, rt, [data-skip]'
const PACER_STYLE = '::highlight(ln-pacer) { background: rgb(56 189 248 / 0.4); }'

function hasBoxes(el: Element | null): boolean {
  return !!el && el.getClientRects().length > 0
}

function wordsOfNode(node: Text, from: number, to: number, out: PageWord[]) {
  const text = node.data
  const run = /\S+/g
  run.lastIndex = from
  for (let m = run.exec(text); m && m.index < to; m = run.exec(text)) {
    const start = m.index
    const end = Math.min(to, start + m[0].length)
    const range = node.ownerDocument.createRange()
    range.setStart(node, start)
    range.setEnd(node, end)
    out.push({ range, text: text.slice(start, end) })
  }
}

/** Every run of non-space characters on screen: in the visible range of a reflowable book, or in the text
 * layer of a fixed-layout page. */
export function pageWords(c: ReaderController | null): PageWord[] {
  if (!c) return []
  const out: PageWord[] = []
  try {
    if (c.isFixedLayout) {
      for (const doc of c.shownDocs.keys()) {
        const layer = doc.querySelector('.textLayer')
        if (!layer) continue
        const walker = doc.createTreeWalker(layer, NodeFilter.SHOW_TEXT)
        for (let n = walker.nextNode(); n; n = walker.nextNode()) wordsOfNode(n as Text, 0, (n as Text).length, out)
      }
      return out
    }
    const visible = c.lastRange
    if (!visible) return out
    const doc = visible.startContainer.ownerDocument
    if (!doc) return out
    const root = visible.commonAncestorContainer
    const walker = doc.createTreeWalker(root.nodeType === Node.TEXT_NODE ? root.parentNode! : root, NodeFilter.SHOW_TEXT)
    for (let n = walker.nextNode(); n; n = walker.nextNode()) {
      const node = n as Text
      if (!visible.intersectsNode(node)) continue
      const parent = node.parentElement
      if (parent?.closest(SKIPPED) || !hasBoxes(parent)) continue
      const from = node === visible.startContainer ? visible.startOffset : 0
      const to = node === visible.endContainer ? visible.endOffset : node.length
      wordsOfNode(node, from, to, out)
    }
  } catch {
    return out
  }
  return out
}

/** The first word that begins after the point or contains it (a point at a word's very end belongs to the
 * next word); the last word when none. */
export function wordAtPoint(words: PageWord[], point: TextPoint): number {
  for (let i = 0; i < words.length; i++) {
    const r = words[i].range
    try {
      if (r.startContainer.ownerDocument !== point.doc) continue
      const where = r.comparePoint(point.node, point.offset)
      if (where < 0) return i
      if (where === 0 && !(point.node === r.endContainer && point.offset === r.endOffset)) return i
    } catch {
      // a point in another document
    }
  }
  return Math.max(0, words.length - 1)
}

type HighlightWindow = Window & {
  CSS: { highlights?: Map<string, unknown> }
  Highlight?: new (...ranges: Range[]) => unknown
}

/** Lights `range` as the word being paced or spoken, or clears the light everywhere. */
export function showPacer(c: ReaderController | null, range: Range | null) {
  if (!c) return
  for (const doc of c.shownDocs.keys()) {
    const win = doc.defaultView as HighlightWindow | null
    win?.CSS?.highlights?.delete('ln-pacer')
  }
  if (!range) return
  const doc = range.startContainer.ownerDocument
  const win = doc?.defaultView as HighlightWindow | null
  if (!doc || !win?.Highlight || !win.CSS?.highlights) return
  if (!doc.getElementById('ln-pacer-style')) {
    const style = doc.createElement('style')
    style.id = 'ln-pacer-style'
    style.textContent = PACER_STYLE
    ;(doc.head ?? doc.documentElement).append(style)
  }
  win.CSS.highlights.set('ln-pacer', new win.Highlight(range))
}

/** The word lit now, as text, or null (for tests and the tracker). */
export function litWord(c: ReaderController | null): string | null {
  if (!c) return null
  for (const doc of c.shownDocs.keys()) {
    const win = doc.defaultView as HighlightWindow | null
    const light = win?.CSS?.highlights?.get('ln-pacer') as Set<Range> | undefined
    if (light && light.size) return [...light][0].toString()
  }
  return null
}
