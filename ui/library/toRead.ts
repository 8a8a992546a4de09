// The To Read list's core commands ("toread.…"). The core keeps the list and its rules (same book, order,
// goals in step, the AI requests and how their answers are taken); the page only calls these. Each fails
// with the text for the reader.
import { invokeHost } from '../bridge/host'

export interface QuestionAnswer {
  question: string
  answer: string
}

export interface ChoiceQuestion {
  question: string
  options: string[]
}

export interface OrderItem {
  id: string
  reason: string
}

export interface Suggestion {
  title: string
  author: string
  why: string
}

export interface ReadingHistory {
  pace: number
  finished: { title: string; author: string; genre: string; finishedAt: string }[]
  reading: { title: string; author: string; genre: string }[]
}

/** A book not in the library, completed online; `added` is false when the list already holds it. */
export function addToRead(fields: { title: string; author?: string; note?: string; reason?: string }) {
  return invokeHost<{ added: boolean; id: string }>('toread.add', fields)
}

/** A library book as it is (no lookup). */
export function addBookToRead(bookId: string) {
  return invokeHost<{ added: boolean; id: string }>('toread.addBook', { bookId })
}

export const removeFromToRead = (id: string) => invokeHost('toread.remove', { id })
export const removeBookFromToRead = (bookId: string) => invokeHost('toread.removeBook', { bookId })
export const moveToReadToTop = (id: string) => invokeHost('toread.moveToTop', { id })
export const reorderToRead = (ids: string[]) => invokeHost('toread.reorder', { ids })
export const setToReadNote = (id: string, note: string) => invokeHost('toread.setNote', { id, note })
export const linkToReadEntry = (id: string, bookId: string) => invokeHost('toread.link', { id, bookId })
export const applyToReadOrder = (order: OrderItem[]) => invokeHost('toread.applyOrder', { order })

export const readingHistory = () => invokeHost<ReadingHistory>('toread.history')

/** A round of questions: `asked` are every question of the earlier rounds. */
export function askQuestions(minimum: number, maximum: number, answers: QuestionAnswer[], asked: string[]) {
  return invokeHost<{ questions: ChoiceQuestion[] }>('toread.questions', { minimum, maximum, answers, asked })
}

/** The whole list in the order Claude gives, each entry with its reason, and the summary; nothing is saved. */
export function askOrder(answers: QuestionAnswer[]) {
  return invokeHost<{ summary: string; order: OrderItem[] }>('toread.order', { answers })
}

export function askSuggestions(lookingFor: string) {
  return invokeHost<{ suggestions: Suggestion[] }>('toread.suggest', { lookingFor })
}
