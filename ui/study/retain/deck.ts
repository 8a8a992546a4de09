// The review deck and the session history on the user interface's side: the records the dialogs show and
// the core commands they call. The schedule, the status texts and the due times are the core's.
import { errorText, invokeHost } from '../../bridge/host'
import type { QuizContent } from './retain'

export interface DeckCard {
  id: string
  front: string
  back: string
  source: 'missed' | 'flashcard'
  label: string
  created: string
  due: string
  interval: number
  ease: number
  reps: number
  lapses: number
}

export interface DeckState {
  count: number
  due: DeckCard[]
  dueCount: number
  nextDue: string | null
  /** "later today", "tomorrow" or "in <n> days" for the next card, when there is one. */
  nextDueText: string | null
}

export type Rating = 'again' | 'hard' | 'good' | 'easy'

export interface HistoryRecord {
  id: string
  at: string
  label: string
  kind: string
  content: QuizContent
  passage: string
  status: 'skipped' | 'seen' | 'answered'
  scores: number[]
  total: number | null
  statusText: string
}

/** What a session reports to the history as it goes on. */
export interface HistoryState {
  label?: string
  kind?: string
  content?: QuizContent
  passage?: string
  status?: HistoryRecord['status']
  scores?: number[]
  total?: number | null
}

export const loadDeck = (bookId: string) => invokeHost<DeckState>('retain.deck', { bookId })
export const loadDueCount = (bookId: string) => invokeHost<number>('retain.dueCount', { bookId })
export const rateCard = (bookId: string, cardId: string, rating: Rating) =>
  invokeHost<DeckState & { card: DeckCard }>('retain.rate', { bookId, cardId, rating })
export const addMissed = (bookId: string, items: { front: string; back: string }[], label: string) =>
  invokeHost<number>('retain.addMissed', { bookId, items, label })
export const addFlashcard = (bookId: string, card: { front: string; back: string }, label: string, rating: Rating) =>
  invokeHost<boolean>('retain.addFlashcard', { bookId, front: card.front, back: card.back, label, rating })
export const loadHistory = (bookId: string) => invokeHost<HistoryRecord[]>('retain.history', { bookId })

// Every history save waits for the one before it, for all books, so that no two read-change-writes of a
// history cross on their way to the core.
let historyChain: Promise<unknown> = Promise.resolve()

export function saveHistoryState(bookId: string, recordId: string, fields: HistoryState): Promise<void> {
  const run = historyChain.then(() => invokeHost('retain.saveHistory', { bookId, recordId, fields }))
  historyChain = run.catch((e) => console.error('Could not save the Daroru Vuv history', errorText(e)))
  return historyChain.then(() => undefined)
}

export const RATINGS: { rating: Rating; label: string; tone: string }[] = [
  { rating: 'again', label: 'Again', tone: 'red' },
  { rating: 'hard', label: 'Hard', tone: 'amber' },
  { rating: 'good', label: 'Good', tone: 'green' },
  { rating: 'easy', label: 'Easy', tone: 'blue' },
]

const MONTHS = ['Jan', 'Feb', 'Mar', 'Apr', 'May', 'Jun', 'Jul', 'Aug', 'Sep', 'Oct', 'Nov', 'Dec']

/** "Mar 4" in the reader's zone. */
export function shortDay(iso: string): string {
  const d = new Date(iso)
  return Number.isNaN(d.getTime()) ? '' : `${MONTHS[d.getMonth()]} ${d.getDate()}`
}

/** "Mar 4, 9:05" in the reader's zone. */
export function shortDayTime(iso: string): string {
  const d = new Date(iso)
  if (Number.isNaN(d.getTime())) return ''
  return `${shortDay(iso)}, ${d.getHours()}:${String(d.getMinutes()).padStart(2, '0')}`
}
