// The PDF text view: the printed pages' text items read from the PDF renderer and handed to the core's
// layout builder ("reader.pdfTextLayout"), whose chapters become the sections of a reflowable book; the
// mappings between a page's own text offsets (PDF anchors) and the view's counted offsets; and the text of
// printed pages for the study features ("reader.pdfPageTexts").

import type { PDFDocumentProxy } from 'pdfjs-dist'
import { invokeHost } from '../bridge/host'
import type { BookDocument, TocItem } from './bookDocument'
import { chapterSections } from './pdfTextChapters'

export interface PdfTextBuild {
  htmlChapters: string[]
  pageStarts: number[]
  // Per page, flat: raw, raw length, absolute offset, counted length; then the next span.
  spans: number[][]
  pageSection: number[]
  // Per chapter: its counted characters, so that the view need not parse its chapters to count them.
  chapterChars: number[]
  totalChars: number
  textChars: number
}

// Highlights keep the original view's PDF anchors in both views.
export const PDF_ANCHOR_TAG = 'chap2:'

// Below this many counted characters of text the PDF is pictures (a scan) and keeps its printed pages.
export const MIN_TEXT_CHARS = 200

export const NEEDS_RENDERER = 'The text view needs the PDF renderer’s document, which this book does not have.'

// Pages read from the renderer at the same time: its worker answers one at a time, but asking ahead hides
// the trips between the two.
const READING_LANES = 4

type WirePage = { box: number[]; items: (string | number)[][] }

const round = (n: number) => Math.round(n * 100) / 100

// The text items of pages from..to (0-based, inclusive) in the form the core reads, with the progress.
export async function readPdfPages(
  pdf: PDFDocumentProxy,
  from: number,
  to: number,
  onPage?: (done: number, count: number) => void,
): Promise<WirePage[]> {
  const count = Math.max(0, to - from + 1)
  const pages: WirePage[] = new Array(count)
  let next = 0
  let done = 0
  const lane = async () => {
    for (let k = next++; k < count; k = next++) {
      const page = await pdf.getPage(from + k + 1)
      const content = await page.getTextContent()
      const items: (string | number)[][] = []
      for (const item of content.items) {
        if (!('str' in item)) continue
        const t = item.transform
        items.push([item.str, round(t[4]), round(t[5]), round(item.width), round(item.height), round(t[2]), round(t[3]), item.hasEOL ? 1 : 0])
      }
      pages[k] = { box: [...page.view], items }
      page.cleanup()
      onPage?.(++done, count)
    }
  }
  await Promise.all(Array.from({ length: Math.min(READING_LANES, count) }, lane))
  return pages
}

// The text of printed pages from..to (1-based): each page's paragraphs joined with a blank line.
export async function pdfTextOfPages(pdf: PDFDocumentProxy, from: number, to: number): Promise<{ page: number; text: string }[]> {
  const first = Math.max(1, from)
  const last = Math.min(pdf.numPages, to)
  if (last < first) return []
  const pages = await readPdfPages(pdf, first - 1, last - 1)
  return invokeHost<{ page: number; text: string }[]>('reader.pdfPageTexts', { pages, from: first })
}

const PROGRESS_MS = 100

// Builds are kept for the rest of the run, per book and file.
const builds = new Map<string, Promise<PdfTextBuild>>()

function layOut(key: string, pdf: PDFDocumentProxy, title: string, onProgress?: (f: number) => void): Promise<PdfTextBuild> {
  let build = builds.get(key)
  if (!build) {
    build = (async () => {
      // Measured for the benchmarks (User Timing: "pdf-text-read", "pdf-text-layout").
      const started = performance.now()
      // The progress is passed on at most every PROGRESS_MS (and at the end): each new percent draws the
      // reader screen again, on the thread that also takes in every page's text.
      let passedOn = -Infinity
      const pages = await readPdfPages(pdf, 0, pdf.numPages - 1, (done, count) => {
        const now = performance.now()
        if (done < count && now - passedOn < PROGRESS_MS) return
        passedOn = now
        onProgress?.(done / count)
      })
      const read = performance.now()
      performance.measure('pdf-text-read', { start: started, end: read, detail: { pages: pages.length } })
      const result = await invokeHost<PdfTextBuild>('reader.pdfTextLayout', { pages, title })
      performance.measure('pdf-text-layout', { start: read, detail: { chapters: result.htmlChapters.length } })
      return result
    })()
    builds.set(key, build)
    build.catch(() => builds.delete(key))
  } else onProgress?.(1)
  return build
}

function mapToc(items: TocItem[] | undefined, pages: number): TocItem[] {
  const out: TocItem[] = []
  for (const item of items ?? []) {
    const subitems = item.subitems?.length ? mapToc(item.subitems, pages) : []
    const n = /^\d+$/.test(item.href ?? '') ? Number(item.href) : NaN
    if (Number.isInteger(n) && n >= 0 && n < pages)
      out.push({ label: item.label, href: `pdftext:${n}`, subitems: subitems.length ? subitems : null })
    else out.push(...subitems)
  }
  return out
}

// The text view of a PDF opened by pdfBook.ts, or null when the PDF has too little text for one.
export async function buildPdfTextView(
  cacheKey: string,
  original: BookDocument,
  onProgress?: (fraction: number) => void,
): Promise<{ book: BookDocument; build: PdfTextBuild } | null> {
  const pdf = original.pdf as PDFDocumentProxy | undefined
  if (!pdf) throw new Error(NEEDS_RENDERER)
  const title = String(original.metadata?.title ?? '')
  const build = await layOut(cacheKey, pdf, title, onProgress)
  if (build.textChars < MIN_TEXT_CHARS) return null
  const { sections, revokeAll } = chapterSections(build)
  const book: BookDocument = {
    sections,
    toc: mapToc(original.toc, build.pageStarts.length),
    metadata: original.metadata,
    rendition: { layout: 'reflowable' },
    dir: 'ltr',
    resolveHref: (href: string) => {
      const m = /^pdftext:(\d+)$/.exec(href)
      if (!m) return null
      const n = Number(m[1])
      return { index: build.pageSection[n] ?? 0, anchor: (doc: Document) => doc.getElementById(`pg${n}`) }
    },
    isExternal: () => false,
    getCover: async () => null,
    destroy: () => {
      revokeAll()
      original.destroy?.()
    },
  }
  return { book, build }
}

// --- offsets -----------------------------------------------------------------------------------------

// A raw offset of a page's text as an absolute offset of the view: in the first span that ends after it
// (at or after it for the inclusive variant, an end offset); before that span's start, the span's start;
// beyond the last span, the end of the last span. Null for a page without spans.
export function rawToAbsolute(spans: number[] | undefined, raw: number, inclusive: boolean): number | null {
  if (!spans?.length) return null
  for (let i = 0; i < spans.length; i += 4) {
    const [r, rawLen, abs, absLen] = [spans[i], spans[i + 1], spans[i + 2], spans[i + 3]]
    const end = r + rawLen
    if (inclusive ? end >= raw : end > raw) return raw < r ? abs : abs + Math.min(raw - r, absLen)
  }
  return spans[spans.length - 2] + spans[spans.length - 1]
}

// An absolute offset of the view as a page and a raw offset of that page's text (the inclusive variant
// for an end offset). Null when no span holds it.
export function absoluteToPagePoint(build: PdfTextBuild, offset: number, inclusive: boolean): { page: number; raw: number } | null {
  const x = inclusive ? offset - 1 : offset
  // The last page starting at or before x, then earlier pages: a page without text starts where the next does.
  let lo = 0
  let hi = build.pageStarts.length - 1
  let page = -1
  while (lo <= hi) {
    const mid = (lo + hi) >> 1
    if (build.pageStarts[mid] <= x) {
      page = mid
      lo = mid + 1
    } else hi = mid - 1
  }
  for (let p = page; p >= 0; p--) {
    const spans = build.spans[p] ?? []
    for (let i = 0; i < spans.length; i += 4) {
      const [r, rawLen, abs, absLen] = [spans[i], spans[i + 1], spans[i + 2], spans[i + 3]]
      if (absLen > 0 && x >= abs && x < abs + absLen) return { page: p, raw: r + Math.min(x - abs, rawLen - 1) + (inclusive ? 1 : 0) }
    }
    if (spans.length && spans[2] <= x) break
  }
  return null
}

// The absolute range of a PDF anchor's page text in the view, or null when it maps to nothing.
export function pdfAnchorToAbsolute(build: PdfTextBuild, page: number, start: number, end: number): { start: number; end: number } | null {
  const spans = build.spans[page]
  const a = rawToAbsolute(spans, start, false)
  const b = rawToAbsolute(spans, end, true)
  return a === null || b === null || b <= a ? null : { start: a, end: b }
}

// A selection of the view (absolute offsets) as a range of one printed page's text: its start's page,
// cut at the end of that page's text when it runs on into the next page.
export function absoluteToPdfRange(build: PdfTextBuild, start: number, end: number): { page: number; start: number; end: number } | null {
  const from = absoluteToPagePoint(build, start, false)
  if (!from) return null
  let to = absoluteToPagePoint(build, end, true)
  if (!to || to.page !== from.page) {
    const spans = build.spans[from.page]
    to = { page: from.page, raw: spans[spans.length - 4] + spans[spans.length - 3] }
  }
  return to.raw > from.raw ? { page: from.page, start: from.raw, end: to.raw } : null
}
