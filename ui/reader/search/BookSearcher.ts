// Search over the open book, section by section, handing results over as they come and giving the page
// back to the reader between sections, so turning pages never waits for a search. Each section is folded
// once per opening; later searches only scan.

import { normaliseParagraphs, type ReaderController } from '../ReaderController'
import { chapterLabelAt, type ChapterPage } from '../chapters'
import { chapterList } from '../highlights/chapterList'
import { rangeBetween } from '../counting'
import { pageOfOffset } from '../sectionLayout'
import { countedParts, findIn, foldCounted, foldParts, foldString, type FoldedText } from './bookSearch'

export interface SearchResult {
  // Absolute counted offsets (reflowable) or offsets in the page's text (fixed layout), end exclusive.
  start: number
  end: number
  section: number
  page: number
  chapter: string | null
  context: string
}

// Results shown at most; a word found more often than this is better searched with more words.
export const MAX_RESULTS = 1000

const yieldToPage = () => new Promise<void>((r) => setTimeout(r, 0))

// A piece of the book searched in one step: a chapter file of a flow, a whole section, or a printed page.
interface Unit {
  section: number
  load: () => Promise<FoldedText | null>
}

export class BookSearcher {
  private units: Unit[] | null = null
  private texts = new Map<number, Promise<FoldedText | null>>()
  // The chapter list once known; results found before it get their chapter when it comes.
  private chapters: ChapterPage[] | null = null

  constructor(private c: ReaderController) {
    chapterList(c)
      .then((pages) => (this.chapters = pages))
      .catch(() => (this.chapters = []))
  }

  private listUnits(): Unit[] {
    const c = this.c
    if (c.isFixedLayout) {
      if (!c.pdfDoc) return []
      return Array.from({ length: c.totalPages }, (_, i) => ({
        section: i,
        load: async () => {
          const page = (await c.textOfPages(i + 1, i + 1))[0]
          return page ? foldCounted(normaliseParagraphs(page.text).replace(/\s+/g, ' ')) : null
        },
      }))
    }
    const units: Unit[] = []
    const originals = c.original.sections
    c.fbBook.sections.forEach((section, i) => {
      // A flow is searched one chapter file at a time, so the first results come before the whole flow
      // is read; its files count what the flow counts.
      const members = section.members as number[] | undefined
      if (members && members.every((m) => typeof originals[m]?.createDocument === 'function')) {
        for (const m of members) units.push({ section: i, load: () => fold(originals[m].createDocument!()) })
      } else if (section.createDocument) units.push({ section: i, load: () => fold(section.createDocument!()) })
    })
    return units
  }

  private text(k: number): Promise<FoldedText | null> {
    let known = this.texts.get(k)
    if (!known) {
      known = this.units![k].load().catch((e) => {
        console.error('Could not search part of the book', e)
        return null
      })
      this.texts.set(k, known)
    }
    return known
  }

  // Runs a search; onResults gets the results so far after each piece that added some, and at the end
  // with done = true. Stops early when stale() turns true (a newer search started).
  async search(query: string, onResults: (results: SearchResult[], done: boolean) => void, stale: () => boolean) {
    const q = foldString(query.replace(/\s+/g, ' ').trim())
    const results: SearchResult[] = []
    if (!q) return onResults(results, true)
    const c = this.c
    this.units ??= this.listUnits()
    const label = (page: number) => (this.chapters ? chapterLabelAt(this.chapters, page) : null)
    let labelled = !!this.chapters
    let section = -1
    let base = 0
    for (let k = 0; k < this.units.length && results.length < MAX_RESULTS; k++) {
      const unit = this.units[k]
      if (unit.section !== section) {
        section = unit.section
        base = c.layout?.starts[section] ?? 0
      }
      const text = await this.text(k)
      if (stale()) return
      if (!text) continue
      const found = findIn(text, q, MAX_RESULTS - results.length)
      for (const m of found) {
        const page = c.layout ? pageOfOffset(c.layout, base + m.start) : section + 1
        results.push({ start: base + m.start, end: base + m.end, section, page, chapter: label(page), context: m.context })
      }
      base += text.counted
      const late = !labelled && !!this.chapters
      if (late) {
        labelled = true
        for (const r of results) r.chapter = label(r.page)
      }
      if (found.length || (late && results.length)) onResults(results.map((r) => ({ ...r })), false)
      await yieldToPage()
      if (stale()) return
    }
    if (!labelled && this.chapters) for (const r of results) r.chapter = label(r.page)
    onResults(results, true)
    if (this.chapters || !results.length) return
    await chapterList(c).catch(() => [])
    if (stale() || !this.chapters) return
    onResults(
      results.map((r) => ({ ...r, chapter: label(r.page) })),
      true,
    )
  }
}

async function fold(doc: Promise<Document> | Document): Promise<FoldedText> {
  const { parts, newBlock } = countedParts(await doc)
  return foldParts(parts, newBlock)
}

const MARK_STYLE = 'leaf-nest-search'

// Goes to a result and marks it in the shown page.
export async function showResult(c: ReaderController, r: SearchResult) {
  if (c.isFixedLayout) return c.goToPage(r.page)
  await c.goToOffset(r.start, r.page)
  markResult(c, r)
}

export function markResult(c: ReaderController, r: SearchResult | null) {
  for (const [doc, index] of c.shownDocs) {
    const win = doc.defaultView as (Window & { Highlight?: new (...r: Range[]) => unknown; CSS: { highlights?: Map<string, unknown> } }) | null
    if (!win?.CSS?.highlights || typeof win.Highlight !== 'function') continue
    win.CSS.highlights.delete('ln-search')
    const base = c.docBase(doc)
    if (!r || index !== r.section || base === null) continue
    if (!doc.getElementById(MARK_STYLE)) {
      const style = doc.createElement('style')
      style.id = MARK_STYLE
      style.textContent = '::highlight(ln-search) { background-color: rgba(255, 140, 0, 0.55); }'
      ;(doc.head ?? doc.documentElement).append(style)
    }
    try {
      win.CSS.highlights.set('ln-search', new win.Highlight(rangeBetween(doc, r.start - base, r.end - base)))
    } catch {
      // a match outside the part of the flow shown is not marked
    }
  }
}
