// Search over the open book, section by section, handing results over as they come and giving the page
// back to the reader between sections, so turning pages never waits for a search. Each section is folded
// once per opening; later searches only scan.

import { normaliseParagraphs, type ReaderController } from '../ReaderController'
import { chapterLabelAt, type ChapterPage } from '../chapters'
import { rangeBetween } from '../counting'
import { pageOfOffset } from '../sectionLayout'
import { countedText, findIn, foldCounted, foldString, type FoldedText } from './bookSearch'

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

export class BookSearcher {
  private sections = new Map<number, Promise<FoldedText | null>>()
  private chapters: Promise<ChapterPage[]> | null = null

  constructor(private c: ReaderController) {}

  private folded(i: number): Promise<FoldedText | null> {
    let known = this.sections.get(i)
    if (!known) {
      known = this.read(i).catch((e) => {
        console.error(`Could not search section ${i}`, e)
        return null
      })
      this.sections.set(i, known)
    }
    return known
  }

  private async read(i: number): Promise<FoldedText | null> {
    const c = this.c
    if (c.isFixedLayout) {
      if (!c.pdfDoc) return null
      const page = (await c.textOfPages(i + 1, i + 1))[0]
      return page ? foldCounted(normaliseParagraphs(page.text).replace(/\s+/g, ' ')) : null
    }
    const section = c.fbBook.sections[i]
    if (!section?.createDocument) return null
    const { counted, breaks } = countedText(await section.createDocument())
    return foldCounted(counted, breaks)
  }

  // Runs a search; onResults gets the results so far after each section that added some, and at the end
  // with done = true. Stops early when stale() turns true (a newer search started).
  async search(query: string, onResults: (results: SearchResult[], done: boolean) => void, stale: () => boolean) {
    const q = foldString(query.replace(/\s+/g, ' ').trim())
    const results: SearchResult[] = []
    if (!q) return onResults(results, true)
    const c = this.c
    this.chapters ??= c.chapterPages().catch(() => [])
    const chapters = await this.chapters
    const count = c.isFixedLayout ? c.totalPages : c.fbBook.sections.length
    for (let i = 0; i < count && results.length < MAX_RESULTS; i++) {
      if (c.layout && !c.layout.chars[i]) continue
      const text = await this.folded(i)
      if (stale()) return
      if (!text) continue
      const base = c.layout?.starts[i] ?? 0
      const found = findIn(text, q, MAX_RESULTS - results.length)
      for (const m of found) {
        const page = c.layout ? pageOfOffset(c.layout, base + m.start) : i + 1
        results.push({ start: base + m.start, end: base + m.end, section: i, page, chapter: chapterLabelAt(chapters, page), context: m.context })
      }
      if (found.length) onResults([...results], false)
      await yieldToPage()
      if (stale()) return
    }
    onResults(results, true)
  }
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
