// Draws a book's highlights in the documents the engine shows, with the web view's named highlights (one
// per colour, "ln-<colour>"), so the book's markup is never changed; reads what the reader selects as an
// anchor; finds the highlight under a point. One layer per open book.

import { anchorPage, anchorSortKey, formatAnchor, parseAnchor, repairPdfAnchor, type Anchor } from '../anchors'
import { offsetOfPoint, pointOfOffset } from '../counting'
import type { SectionLayout } from '../sectionLayout'
import { COLORS, overlayOf, swatchOf } from './colors'
import type { HighlightRow, HighlightSelection } from './highlightPlan'

export const MAX_PASSAGE = 1000

// White space collapsed and trimmed; a longer text keeps its first 999 characters and "…".
export function passageText(text: string): string {
  const t = text.replace(/\s+/g, ' ').trim()
  const chars = Array.from(t)
  return chars.length > MAX_PASSAGE ? chars.slice(0, MAX_PASSAGE - 1).join('') + '…' : t
}

export interface LayerOptions {
  tag: string
  // Printed pages (a PDF in its original view): one document per page, highlights in its text layer.
  fixed: boolean
  layout: () => SectionLayout | null
  // The absolute offset of the first counted character of a shown document (null: not placeable).
  base: (doc: Document) => number | null
  visibleRange: () => Range | null
  // The absolute offsets around the screen whose highlights are drawn (null: none yet). Only the page's
  // neighbourhood is drawn, so a turn costs the same with ten highlights or ten thousand.
  around: () => { from: number; to: number } | null
  onSelect: (selection: HighlightSelection | null) => void
  // A click in the book that made no selection: on a highlight (its id and box) or elsewhere (null).
  onClick: (hit: { id: string; rect: DOMRect } | null) => void
  // A PDF anchor saved against a longer text of its page, folded back into the page's text layer.
  onRepair: (id: string, anchor: string, sortKey: number) => void
  // The PDF text view: PDF anchors as absolute ranges of the view, and a selection of the view as a PDF
  // anchor's page and offsets (null when it holds no page text).
  pdfText?: {
    toView: (page: number, start: number, end: number) => { start: number; end: number } | null
    toPage: (start: number, end: number) => { tag: string; page: number; start: number; end: number } | null
  }
  // A right-click in the book, at a point of the window, with the highlight under it if any.
  onContextMenu: (point: { x: number; y: number }, id: string | null) => void
}

type FrameWindow = Window & { CSS: typeof CSS & { highlights?: Map<string, unknown> }; Highlight?: new (...r: Range[]) => unknown }

interface Attached {
  index: number
  drawn: Map<string, Range>
  pointerDown: boolean
  timer: ReturnType<typeof setTimeout> | null
  cleanup: () => void
}

const PEN_CURSOR = (swatch: string) =>
  `url("data:image/svg+xml,${encodeURIComponent(
    `<svg xmlns='http://www.w3.org/2000/svg' width='28' height='28' viewBox='0 0 28 28'><g transform='rotate(135 14 14)'><rect x='10' y='2' width='8' height='17' rx='2' fill='${swatch}' stroke='#333' stroke-width='1'/><path d='M10 19 L18 19 L15 25 L13 25 Z' fill='${swatch}' stroke='#333' stroke-width='1'/></g></svg>`,
  )}") 6 6, text`

export class HighlightLayer {
  private docs = new Map<Document, Attached>()
  // The list's text anchors with their offsets, in start order, for finding those around the screen.
  private placed: { row: HighlightRow; start: number; end: number }[] = []
  private longest = 0
  // PDF anchors by page index.
  private onPages = new Map<number, { row: HighlightRow; start: number; end: number }[]>()
  private pen: { color: string | null } = { color: null }

  constructor(private opts: LayerOptions) {}

  // The web view draws named highlights.
  static supported(win: Window = window): boolean {
    const w = win as FrameWindow
    return typeof w.Highlight === 'function' && !!w.CSS?.highlights
  }

  attach(doc: Document, index: number) {
    this.prune()
    this.docs.get(doc)?.cleanup()
    const state: Attached = { index, drawn: new Map(), pointerDown: false, timer: null, cleanup: () => {} }
    const later = (ms: number) => {
      if (state.timer) clearTimeout(state.timer)
      state.timer = setTimeout(() => {
        state.timer = null
        this.readSelection(doc)
      }, ms)
    }
    const down = () => (state.pointerDown = true)
    const up = (e: PointerEvent) => {
      state.pointerDown = false
      const sel = doc.getSelection()
      if (sel && !sel.isCollapsed && sel.toString().trim()) later(10)
      else this.click(doc, e)
    }
    const keyUp = (e: KeyboardEvent) => e.shiftKey && later(10)
    const change = () => !state.pointerDown && later(350)
    const context = (e: MouseEvent) => this.contextMenu(doc, e)
    doc.addEventListener('contextmenu', context)
    // A printed page's text layer arrives after the page, and again at every zoom: drawn once it settles.
    let settle: ReturnType<typeof setTimeout> | null = null
    const observer =
      this.opts.fixed && doc.body
        ? new MutationObserver(() => {
            if (settle) clearTimeout(settle)
            settle = setTimeout(() => this.draw(doc), 60)
          })
        : null
    observer?.observe(doc.body, { childList: true, subtree: true })
    doc.addEventListener('pointerdown', down)
    doc.addEventListener('pointerup', up)
    doc.addEventListener('keyup', keyUp)
    doc.addEventListener('selectionchange', change)
    state.cleanup = () => {
      if (state.timer) clearTimeout(state.timer)
      doc.removeEventListener('pointerdown', down)
      doc.removeEventListener('pointerup', up)
      doc.removeEventListener('keyup', keyUp)
      doc.removeEventListener('selectionchange', change)
      doc.removeEventListener('contextmenu', context)
      observer?.disconnect()
      if (settle) clearTimeout(settle)
    }
    this.docs.set(doc, state)
    this.writeStyle(doc)
    this.applyPen(doc)
    this.draw(doc)
  }

  set(list: HighlightRow[]) {
    this.placed = []
    this.longest = 0
    this.onPages = new Map()
    for (const row of list) {
      const a = parseAnchor(row.anchor)
      const inView = this.inTextView(a)
      if (inView) {
        this.placed.push({ row, start: inView.start, end: inView.end })
        this.longest = Math.max(this.longest, inView.end - inView.start)
        continue
      }
      if (a?.kind === 'pdf' && a.tag === this.opts.tag) {
        const page = this.onPages.get(a.page) ?? []
        page.push({ row, start: a.start, end: a.end })
        this.onPages.set(a.page, page)
      }
      if (!a || a.kind !== 'text' || a.tag !== this.opts.tag) continue
      this.placed.push({ row, start: a.start, end: a.end })
      this.longest = Math.max(this.longest, a.end - a.start)
    }
    this.placed.sort((x, y) => x.start - y.start)
    this.redraw()
  }

  // Draws again around the screen: after every relocation.
  redraw() {
    this.prune()
    for (const doc of this.docs.keys()) this.draw(doc)
  }

  setPen(color: string | null) {
    this.pen = { color }
    this.prune()
    for (const doc of this.docs.keys()) this.applyPen(doc)
  }

  clearSelection() {
    for (const doc of this.docs.keys()) doc.getSelection()?.removeAllRanges()
  }

  // The text a shown document holds for an anchor, or null when it is not shown.
  textOf(anchor: Anchor | string): string | null {
    const a = typeof anchor === 'string' ? parseAnchor(anchor) : anchor
    if (!a) return null
    const parts: string[] = []
    for (const doc of this.docs.keys()) {
      const range = this.rangeIn(doc, a)
      if (range) parts.push(range.toString())
    }
    return parts.length ? passageText(parts.join(' ')) : null
  }

  // The highlight drawn under a point of a shown document.
  hit(doc: Document, x: number, y: number): { id: string; rect: DOMRect } | null {
    const state = this.docs.get(doc)
    if (!state) return null
    for (const [id, range] of state.drawn) {
      for (const r of Array.from(range.getClientRects())) {
        if (x >= r.left && x <= r.right && y >= r.top && y <= r.bottom) return { id, rect: this.toWindow(doc, range.getBoundingClientRect()) }
      }
    }
    return null
  }

  destroy() {
    for (const [doc, state] of this.docs) {
      state.cleanup()
      const win = doc.defaultView as FrameWindow | null
      for (const c of COLORS) win?.CSS?.highlights?.delete(`ln-${c.name}`)
    }
    this.docs.clear()
  }

  // --- drawing ---------------------------------------------------------------------------------------

  private prune() {
    for (const [doc, state] of this.docs) {
      if (doc.defaultView) continue
      state.cleanup()
      this.docs.delete(doc)
    }
  }

  private writeStyle(doc: Document) {
    let style = doc.getElementById('leaf-nest-highlights')
    if (!style) {
      style = doc.createElement('style')
      style.id = 'leaf-nest-highlights'
      ;(doc.head ?? doc.documentElement).append(style)
    }
    style.textContent =
      COLORS.map((c) => `::highlight(ln-${c.name}) { background-color: ${c.overlay}; }`).join('\n') +
      (this.opts.fixed ? '\n.textLayer { mix-blend-mode: multiply; }' : '')
  }

  private applyPen(doc: Document) {
    let style = doc.getElementById('leaf-nest-pen')
    if (!this.pen.color) {
      style?.remove()
      return
    }
    if (!style) {
      style = doc.createElement('style')
      style.id = 'leaf-nest-pen'
      ;(doc.head ?? doc.documentElement).append(style)
    }
    style.textContent =
      `html, body, body *:not(a):not(a *) { cursor: ${PEN_CURSOR(swatchOf(this.pen.color))} !important; }\n` +
      `::selection { background-color: ${overlayOf(this.pen.color)}; }`
  }

  // A PDF anchor as a text anchor of the PDF text view, or null (not in that view, or not mapped).
  private inTextView(a: Anchor | null): (Anchor & { kind: 'text' }) | null {
    if (!this.opts.pdfText || a?.kind !== 'pdf') return null
    const range = this.opts.pdfText.toView(a.page, a.start, a.end)
    return range && { kind: 'text', tag: this.opts.tag, ...range }
  }

  // The range of an anchor in a shown document, or null when it has none there.
  private rangeIn(doc: Document, anchor: Anchor): Range | null {
    const a = this.inTextView(anchor) ?? anchor
    if (a.kind === 'pdf') return this.pageRange(doc, a)
    if (a.kind !== 'text' || a.tag !== this.opts.tag || a.end <= a.start) return null
    const layout = this.opts.layout()
    const state = this.docs.get(doc)
    const base = this.opts.base(doc)
    if (!layout || !state || base === null) return null
    const count = layout.chars[state.index] ?? 0
    const sectionStart = layout.starts[state.index] ?? 0
    if (a.end <= Math.max(base, sectionStart) || a.start >= sectionStart + count) return null
    try {
      const from = Math.max(0, a.start - base)
      const startPoint = pointOfOffset(doc, from)
      // The end lies one character after the point of the last character.
      const last = pointOfOffset(doc, Math.max(from, a.end - 1 - base))
      const range = doc.createRange()
      range.setStart(startPoint.startContainer, startPoint.startOffset)
      const node = last.startContainer
      const endOffset = node.nodeType === Node.TEXT_NODE ? Math.min((node as Text).data.length, last.startOffset + 1) : last.startOffset
      range.setEnd(node, endOffset)
      return range.collapsed ? null : range
    } catch {
      return null
    }
  }

  // A PDF anchor in the text layer of its page: from the start-th to the end-th character of the layer's
  // text nodes (an end beyond the text ends with the last node).
  private pageRange(doc: Document, a: Anchor & { kind: 'pdf' }): Range | null {
    const state = this.docs.get(doc)
    const layer = doc.querySelector('.textLayer')
    if (!this.opts.fixed || a.tag !== this.opts.tag || !state || state.index !== a.page || !layer || a.end <= a.start) return null
    const nodes = layerTextNodes(layer)
    if (!nodes.length) return null
    const range = doc.createRange()
    let at = 0
    let started = false
    for (const node of nodes) {
      const length = node.data.length
      if (!started && a.start < at + length) {
        range.setStart(node, a.start - at)
        started = true
      }
      if (started && a.end <= at + length) {
        range.setEnd(node, a.end - at)
        return range
      }
      at += length
    }
    if (!started) return null
    const last = nodes[nodes.length - 1]
    range.setEnd(last, last.data.length)
    return range
  }

  // Anchors of this page that start beyond its complete text layer are folded back into it.
  private repairPage(doc: Document, index: number, page: { row: HighlightRow; start: number; end: number }[]) {
    const layer = doc.querySelector('.textLayer')
    if (!layer?.querySelector('.endOfContent')) return
    const length = layerTextNodes(layer).reduce((n, t) => n + t.data.length, 0)
    for (const placed of page) {
      const repaired = repairPdfAnchor({ kind: 'pdf', tag: this.opts.tag, page: index, start: placed.start, end: placed.end }, length)
      if (!repaired) continue
      placed.start = repaired.start
      placed.end = repaired.end
      this.opts.onRepair(placed.row.id, formatAnchor(repaired), anchorSortKey(repaired))
    }
  }

  private draw(doc: Document) {
    const state = this.docs.get(doc)
    const win = doc.defaultView as FrameWindow | null
    if (!state || !win || !HighlightLayer.supported(win)) return
    const started = performance.now()
    state.drawn.clear()
    const byColor = new Map<string, Range[]>()
    const around = this.opts.fixed ? null : this.opts.around()
    // The highlights that overlap the offsets around the screen: those starting before its end and, as
    // none is longer than the longest, starting after its start less that length.
    let i = 0
    let j = 0
    if (around) {
      const from = around.from - this.longest
      let lo = 0
      let hi = this.placed.length
      while (lo < hi) {
        const mid = (lo + hi) >> 1
        if (this.placed[mid].start < from) lo = mid + 1
        else hi = mid
      }
      i = lo
      for (j = i; j < this.placed.length && this.placed[j].start < around.to; j++);
    }
    const page = this.opts.fixed ? (this.onPages.get(state.index) ?? []) : []
    const shown = this.opts.fixed ? page : this.placed.slice(i, j)
    if (this.opts.fixed) this.repairPage(doc, state.index, page)
    for (const { row: h, start, end } of shown) {
      if (!this.opts.fixed && (!around || end <= around.from)) continue
      const range = this.opts.fixed
        ? this.pageRange(doc, { kind: 'pdf', tag: this.opts.tag, page: state.index, start, end })
        : this.rangeIn(doc, { kind: 'text', tag: this.opts.tag, start, end })
      if (!range) continue
      state.drawn.set(h.id, range)
      let ranges = byColor.get(h.color)
      if (!ranges) byColor.set(h.color, (ranges = []))
      ranges.push(range)
    }
    for (const c of COLORS) {
      const ranges = byColor.get(c.name)
      const name = `ln-${c.name}`
      if (ranges?.length) win.CSS.highlights!.set(name, new win.Highlight!(...ranges))
      else win.CSS.highlights!.delete(name)
    }
    // Measured for the benchmarks (User Timing: "highlights-draw").
    performance.measure('highlights-draw', { start: started, detail: { highlights: state.drawn.size } })
  }

  // --- selections and clicks -------------------------------------------------------------------------

  // A selection on a printed page: it must lie inside the page's text layer.
  private pageSelection(doc: Document, range: Range): HighlightSelection | null {
    const state = this.docs.get(doc)
    const layer = doc.querySelector('.textLayer')
    if (!state || !layer || !layer.contains(range.startContainer) || !layer.contains(range.endContainer)) return null
    const text = passageText(range.toString())
    if (!text) return null
    const nodes = layerTextNodes(layer)
    const start = offsetInLayer(nodes, range.startContainer, range.startOffset, doc)
    const end = offsetInLayer(nodes, range.endContainer, range.endOffset, doc)
    if (end <= start) return null
    const anchor: Anchor = { kind: 'pdf', tag: this.opts.tag, page: state.index, start, end }
    return {
      anchor: formatAnchor(anchor),
      text,
      page: anchorPage(anchor, null),
      sortKey: anchorSortKey(anchor),
      rect: this.toWindow(doc, range.getBoundingClientRect()),
    }
  }

  private toWindow(doc: Document, r: DOMRect): DOMRect {
    const frame = doc.defaultView?.frameElement as HTMLElement | null
    const f = frame?.getBoundingClientRect()
    return new DOMRect(r.left + (f?.left ?? 0), r.top + (f?.top ?? 0), r.width, r.height)
  }

  private click(doc: Document, e: PointerEvent) {
    if (e.button !== 0) return
    this.opts.onClick(this.hit(doc, e.clientX, e.clientY))
  }

  private contextMenu(doc: Document, e: MouseEvent) {
    e.preventDefault()
    const hit = this.hit(doc, e.clientX, e.clientY)
    const at = this.toWindow(doc, new DOMRect(e.clientX, e.clientY, 0, 0))
    this.opts.onContextMenu({ x: at.left, y: at.top }, hit?.id ?? null)
  }

  readSelection(doc: Document) {
    const sel = doc.getSelection()
    if (!sel || sel.isCollapsed || !sel.rangeCount) return this.opts.onSelect(null)
    let range = sel.getRangeAt(0)
    if (this.opts.fixed) return this.opts.onSelect(this.pageSelection(doc, range))
    // A selection running past the screen is cut at the last visible character.
    const visible = this.opts.visibleRange()
    if (visible && visible.startContainer.ownerDocument === doc) {
      const clipped = range.cloneRange()
      if (clipped.compareBoundaryPoints(Range.START_TO_START, visible) < 0) clipped.setStart(visible.startContainer, visible.startOffset)
      if (clipped.compareBoundaryPoints(Range.END_TO_END, visible) > 0) clipped.setEnd(visible.endContainer, visible.endOffset)
      if (clipped.collapsed || clipped.compareBoundaryPoints(Range.START_TO_END, clipped) < 0) return this.opts.onSelect(null)
      if (clipped.compareBoundaryPoints(Range.START_TO_START, range) !== 0 || clipped.compareBoundaryPoints(Range.END_TO_END, range) !== 0) {
        sel.removeAllRanges()
        sel.addRange(clipped)
      }
      range = clipped
    }
    const text = passageText(range.toString())
    if (!text) return this.opts.onSelect(null)
    const base = this.opts.base(doc)
    const layout = this.opts.layout()
    if (base === null || !layout) return this.opts.onSelect(null)
    const start = base + offsetOfPoint(doc, range.startContainer, range.startOffset)
    const end = base + offsetOfPoint(doc, range.endContainer, range.endOffset)
    if (end <= start) return this.opts.onSelect(null)
    let anchor: Anchor = { kind: 'text', tag: this.opts.tag, start, end }
    if (this.opts.pdfText) {
      const onPage = this.opts.pdfText.toPage(start, end)
      if (!onPage) return this.opts.onSelect(null)
      anchor = { kind: 'pdf', ...onPage }
    }
    this.opts.onSelect({
      anchor: formatAnchor(anchor),
      text,
      page: anchorPage(anchor, layout),
      sortKey: anchorSortKey(anchor),
      rect: this.toWindow(doc, range.getBoundingClientRect()),
    })
  }
}

// The text nodes of a page's text layer, in order.
function layerTextNodes(layer: Element): Text[] {
  const nodes: Text[] = []
  const walker = layer.ownerDocument.createTreeWalker(layer, NodeFilter.SHOW_TEXT)
  for (let n = walker.nextNode(); n; n = walker.nextNode()) nodes.push(n as Text)
  return nodes
}

// The offset of a DOM point in the concatenated text of the layer's text nodes.
function offsetInLayer(nodes: Text[], node: Node, offset: number, doc: Document): number {
  const point = doc.createRange()
  point.setStart(node, offset)
  let at = 0
  for (const t of nodes) {
    if (t === node) return at + offset
    if (point.comparePoint(t, 0) >= 0) return at
    at += t.data.length
  }
  return at
}
