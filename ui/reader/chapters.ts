// Chapters of a book from its table of contents: flattening one level, front and back matter, which
// chapter a position is in, when a forward turn finishes one, and the chapter label of a screen.

import type { TocItem } from './bookDocument'

// "Part One" with chapters under it stands for its chapters; "Chapter 3" with sections stays one chapter.
const CHAPTER_LIKE = /^(?:(?:chapter|ch)\.?(?![\p{L}\p{N}_])|\d+[ .:)])/iu

export function flattenToc(toc: TocItem[] | undefined | null): TocItem[] {
  const out: TocItem[] = []
  for (const item of toc ?? []) {
    out.push(item)
    const label = (item.label ?? '').trim()
    if (item.subitems?.length && !CHAPTER_LIKE.test(label)) out.push(...item.subitems)
  }
  return out
}

const MATTER = [
  'cover', 'front ?cover', 'back ?cover', 'title ?page', 'half ?title', 'copyright', 'contents',
  'table of contents', 'toc', 'dedication', 'epigraph', 'acknowledge?ments?', 'about the authors?',
  'about the publisher', 'also by', 'praise', 'other books', 'index', 'notes', 'endnotes', 'bibliography',
  'references', 'landmarks',
]
const MATTER_RE = new RegExp(`^(?:${MATTER.join('|')})(?![\\p{L}\\p{N}_])`, 'iu')

export function isFrontOrBackMatter(label: string): boolean {
  return MATTER_RE.test(label.trim())
}

export interface Chapter {
  label: string
  start: number // absolute character offset, or section index on fixed layout
}

// Sorted by start, finite starts only, the first of equal starts kept.
export function sortChapters(list: Chapter[]): Chapter[] {
  const sorted = list.filter((c) => Number.isFinite(c.start)).sort((a, b) => a.start - b.start)
  return sorted.filter((c, i) => i === 0 || c.start !== sorted[i - 1].start)
}

export function chapterNumber(chapters: Chapter[], position: number): number {
  let n = -1
  for (let i = 0; i < chapters.length; i++) if (chapters[i].start <= position) n = i
  return n
}

// The label of the chapter just finished by a forward turn from `previous` to `position`, if any.
export function finishedChapter(
  chapters: Chapter[],
  previous: number | null,
  position: number,
  turn: number,
): string | null {
  if (turn !== 1 || previous == null || !chapters.length) return null
  const before = chapterNumber(chapters, previous)
  const now = chapterNumber(chapters, position)
  if (before < 0 || now <= before) return null
  const done = chapters[now - 1]
  return done && !isFrontOrBackMatter(done.label) ? done.label : null
}

export interface ChapterPage {
  label: string
  startPage: number
}

// The chapter being read on a screen starting at `start`: the greatest startPage not above it, the later
// entry on a tie.
export function chapterLabelAt(pages: ChapterPage[], start: number): string | null {
  let best: ChapterPage | null = null
  for (const c of pages) if (c.startPage <= start && (!best || c.startPage >= best.startPage)) best = c
  return best?.label ?? null
}
