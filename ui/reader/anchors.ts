// Highlight anchors: text anchors ("flow2:o12045-12190", absolute offsets, end exclusive) and PDF anchors
// ("chap2:p14:220-305", offsets into one printed page's text). Their group keys, pages and sort keys.

import { type SectionLayout, pageOfOffset } from './sectionLayout'

export type Anchor =
  | { kind: 'text'; tag: string; start: number; end: number }
  | { kind: 'pdf'; tag: string; page: number; start: number; end: number }

const TEXT = /^([^:]*:)o(\d+)-(\d+)$/
const PDF = /^([^:]*:)p(\d+):(\d+)-(\d+)$/

export function parseAnchor(s: string): Anchor | null {
  let m = TEXT.exec(s)
  if (m) return { kind: 'text', tag: m[1], start: Number(m[2]), end: Number(m[3]) }
  m = PDF.exec(s)
  if (m) return { kind: 'pdf', tag: m[1], page: Number(m[2]), start: Number(m[3]), end: Number(m[4]) }
  return null
}

export function formatAnchor(a: Anchor): string {
  return a.kind === 'text' ? `${a.tag}o${a.start}-${a.end}` : `${a.tag}p${a.page}:${a.start}-${a.end}`
}

// Highlights with the same group key share one offset space and may overlap.
export function groupKey(a: Anchor): string {
  return a.kind === 'pdf' ? `${a.tag}p${a.page}` : `${a.tag}o`
}

export function anchorPage(a: Anchor, layout: SectionLayout | null): number {
  if (a.kind === 'pdf') return a.page + 1
  return layout ? pageOfOffset(layout, a.start) : 1
}

export function anchorSortKey(a: Anchor): number {
  return a.kind === 'pdf' ? a.page * 1_000_000 + a.start : a.start
}

// A PDF anchor saved against a longer text of its page is folded back into the page's text layer of
// length L (only once the layer is complete).
export function repairPdfAnchor(a: Anchor, layerLength: number): Anchor | null {
  if (a.kind !== 'pdf' || layerLength <= 0 || a.start < layerLength) return null
  const shift = Math.floor(a.start / layerLength) * layerLength
  return { ...a, start: a.start - shift, end: Math.min(a.end - shift, layerLength) }
}
