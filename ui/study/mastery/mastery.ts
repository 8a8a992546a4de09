// Mastery on the user interface side: the records the core answers, the book source the reader page
// gives (chapter starts and page texts), and small helpers shared by the Mastery screens and cards.
import { useEffect, useState } from 'react'
import { invokeHost, onHostEvent } from '../../bridge/host'

export interface Idea {
  id: string
  chapter: string
  title: string
  detail: string
  forYou: string
  page: number
  links: string[]
}

export interface Teachback {
  at: string
  text: string
  score: number
  covered: string[]
  missed: { ideaId: string; note: string }[]
  feedback: string
}

export interface MasteryState {
  goal: string | null
  vision: string | null
  goalAskedAt: string | null
  core: string | null
  ideas: Idea[]
}

export interface Span {
  label: string
  startPage: number
  endPage: number
  key: string
}

export interface SpanView extends Span {
  mapped: boolean
  mapping: boolean
  ended: boolean
  reading: boolean
  ideas: Idea[]
  teachback?: Teachback
  colour?: string
  empty?: boolean
}

export interface MasteryView {
  state: MasteryState
  spans: SpanView[]
  mapped: number
  waiting: Span[]
  ideaCount: number
  forYou: Idea[]
}

/** What the reader page knows of the open book. */
export interface BookSource {
  bookId: string
  title: string
  totalPages: number
  currentPage: number
  chapterStarts: () => Promise<{ label: string; startPage: number }[]>
  pageTexts: (from: number, to: number) => Promise<{ page: number; text: string }[]>
}

export const MIN_TEACHBACK_WORDS = 8

export function wordCount(text: string): number {
  return text.trim() ? text.trim().split(/\s+/u).length : 0
}

export async function mapChapter(source: BookSource, span: Span): Promise<MasteryState> {
  const pages = await source.pageTexts(span.startPage, span.endPage)
  return invokeHost<MasteryState>('mastery.mapChapter', {
    bookId: source.bookId,
    title: source.title,
    span: { label: span.label, startPage: span.startPage, endPage: span.endPage },
    pages,
  })
}

/** Calls `listener` whenever the book's Mastery state changes here or arrives from another device. */
export function onMasteryChange(bookId: string, listener: () => void): () => void {
  const offMine = onHostEvent('mastery-changed', (data) => {
    if ((data as { bookId?: string })?.bookId === bookId) listener()
  })
  const offSync = onHostEvent('sync-changed', (data) => {
    const tables = Array.isArray(data) ? data : ((data as { tables?: unknown })?.tables ?? [])
    if (Array.isArray(tables) && tables.includes('settings')) listener()
  })
  return () => {
    offMine()
    offSync()
  }
}

/** The book's goal, following every change; undefined until read. */
export function useMasteryGoal(bookId: string): { goal: string | null; vision: string | null } | undefined {
  const [goal, setGoal] = useState<{ goal: string | null; vision: string | null }>()
  useEffect(() => {
    let live = true
    const load = () =>
      invokeHost<MasteryView>('mastery.view', { bookId })
        .then((v) => live && setGoal({ goal: v.state.goal, vision: v.state.vision }))
        .catch(() => console.error('Could not read the reading goal'))
    load()
    const off = onMasteryChange(bookId, load)
    return () => {
      live = false
      off()
    }
  }, [bookId])
  return goal
}

export function openInBrowser(url: string, failure: string): void {
  invokeHost('plugin:opener|open_url', { url }).catch(() => console.error(failure))
}
