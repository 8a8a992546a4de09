// The open book's chapters with their first pages, worked out once per controller and page total for the
// highlights' export and the search results (reading every section's anchors is not cheap).
import type { ChapterPage } from '../chapters'
import type { ReaderController } from '../ReaderController'

const known = new WeakMap<ReaderController, { total: number; pages: Promise<ChapterPage[]> }>()

export function chapterList(c: ReaderController): Promise<ChapterPage[]> {
  const kept = known.get(c)
  if (kept && kept.total === c.totalPages) return kept.pages
  const pages = c.measured.then(() => c.chapterPages())
  known.set(c, { total: c.totalPages, pages })
  return pages
}
