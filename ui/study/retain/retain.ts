// Daroru Vuv on the user interface's side: the records the reader page and the quiz dialog share, and the
// core commands they call. Rules, prompts and grading live in the core ("retain.…").
import { errorText, invokeHost } from '../../bridge/host'

export interface RetainConfig {
  kinds: string[]
  favourites: string[]
  mix: 'rotate' | 'random' | 'favourites'
  when: 'every-page' | 'every-n' | 'chapter-end'
  everyN: number
  count: number
  difficulty: 'easy' | 'medium' | 'hard'
  strictness: 'skippable' | 'must-pass'
  hints: boolean
  reviewDeck: boolean
  showPassage: boolean
}

export interface RetainKind {
  id: string
  group: string
  icon: string
  label: string
  description: string
  objective: boolean
}

export interface RetainPreset {
  id: string
  name: string
  description: string
  config: RetainConfig
  builtIn: boolean
}

export interface RetainState {
  on: boolean
  shared: RetainConfig
  own: RetainConfig | null
  inForce: RetainConfig
  kinds: RetainKind[]
  presets: RetainPreset[]
}

export interface PendingPage {
  start: number
  end: number
  text: string
}

// eslint-disable-next-line @typescript-eslint/no-explicit-any
export type QuizContent = Record<string, any>

export interface RetainSession {
  label: string
  bookId: string
  kind: string
  /** undefined while the activity is being written; an error text when that failed. */
  content: QuizContent | undefined
  error?: string
  passage: string
  config: RetainConfig
  /** The history record this session reports to: a new id per session, or the revisited record's. */
  recordId: string
  revisit?: {
    recordId: string
    at: string
    /** The record's status text ("Answered · 2 of 3"…). */
    summary: string
    status: 'skipped' | 'seen' | 'answered'
  }
}

export const TURN_KEY = 'tomely.retainTurn'
export const PASSAGE_OPEN_KEY = 'tomely.retainPassageOpen'
export const NOTES_CHANGED = 'tomely:notes-changed'
/** A screen is collected after this long on it, when it holds enough text. */
export const CAPTURE_DELAY_MS = 6000
export const MIN_SCREEN_CHARS = 400
export const MAX_PENDING = 40

export const loadRetainState = (bookId: string) => invokeHost<RetainState>('retain.state', { bookId })

/** The menu's line for the settings in force: the first two kinds, "+<n> more", and when it asks. */
export function settingsLine(config: RetainConfig, kinds: RetainKind[]): string {
  const labels = config.kinds.map((id) => kinds.find((k) => k.id === id)?.label ?? id)
  const more = labels.length > 2 ? ` +${labels.length - 2} more` : ''
  const when =
    config.when === 'every-page' ? 'after every page' : config.when === 'every-n' ? `every ${config.everyN} pages` : 'at each chapter end'
  return `${labels.slice(0, 2).join(', ')}${more} · ${when}`
}

/** The stored rotation counter, incremented on every pick. */
export function nextTurn(): number {
  let turn = 0
  try {
    turn = Number.parseInt(localStorage.getItem(TURN_KEY) ?? '0', 10) || 0
    localStorage.setItem(TURN_KEY, String(turn + 1))
  } catch {
    // without storage the rotation starts again each time
  }
  return turn
}

export async function appendToNotes(bookId: string, text: string): Promise<void> {
  await invokeHost('retain.appendNote', { bookId, text })
  window.dispatchEvent(new CustomEvent(NOTES_CHANGED, { detail: bookId }))
}

export function savedInBackground(run: Promise<unknown>): void {
  run.catch((e) => console.error('Daroru Vuv could not save', errorText(e)))
}
