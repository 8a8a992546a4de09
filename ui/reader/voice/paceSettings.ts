// The pacer's and RSVP's speed settings (`pacer_settings`, `rsvp_settings`), the time each word is shown,
// training (a little faster after every finished page, up to a target) and RSVP's focus letter.

export type PaceKind = 'pacer' | 'rsvp'

export interface PaceSettings {
  wpm: number
  training: boolean
  step: number
  target: number
}

export const PACE_KEYS: Record<PaceKind, string> = { pacer: 'pacer_settings', rsvp: 'rsvp_settings' }
export const PACE_DEFAULTS: Record<PaceKind, PaceSettings> = {
  pacer: { wpm: 200, training: false, step: 10, target: 350 },
  rsvp: { wpm: 300, training: false, step: 10, target: 500 },
}
export const PACE_SAVE_FAILED: Record<PaceKind, string> = {
  pacer: 'Could not save the pacer settings',
  rsvp: 'Could not save the RSVP settings',
}
export const MIN_WPM = 60
export const MAX_WPM = 1000
export const STEPS = [5, 10, 20] as const

export function snapWpm(wpm: number): number {
  return Math.min(MAX_WPM, Math.max(MIN_WPM, Math.round(wpm / 10) * 10))
}

function numberOr(value: unknown, fallback: number): number {
  if (value === null || value === undefined || value === '') return fallback
  const n = typeof value === 'number' ? value : typeof value === 'string' ? Number(value) : NaN
  return Number.isFinite(n) ? n : fallback
}

export function normalisePace(kind: PaceKind, value: Partial<Record<keyof PaceSettings, unknown>>): PaceSettings {
  const d = PACE_DEFAULTS[kind]
  const step = numberOr(value.step, d.step)
  return {
    wpm: snapWpm(numberOr(value.wpm, d.wpm)),
    training: value.training === true,
    step: (STEPS as readonly number[]).includes(step) ? step : d.step,
    target: snapWpm(numberOr(value.target, d.target)),
  }
}

export function readPaceSettings(kind: PaceKind, text: string | null | undefined): PaceSettings {
  let value: unknown
  try {
    value = text ? JSON.parse(text) : null
  } catch {
    value = null
  }
  return normalisePace(kind, value && typeof value === 'object' ? (value as Record<string, unknown>) : {})
}

const CLOSING = /["'”’)\]]+$/u
const ALNUM = /[\p{L}\p{N}]/gu

/** How long a word stays lit or shown, in ms, at `wpm` words per minute. */
export function wordDelay(word: string, wpm: number): number {
  const base = 60000 / Math.max(1, wpm)
  const bare = word.replace(CLOSING, '')
  let factor = /[.!?…]$/u.test(bare) ? 1.8 : /[,;:—–-]$/u.test(bare) ? 1.3 : 1
  const n = (word.match(ALNUM) ?? []).length
  if (n > 8) factor += Math.min(0.4, (n - 8) * 0.05)
  return Math.round(base * factor)
}

/** The speed after a finished page: training raises it by its step up to the target. `reached` says the
 * target was reached by this step. */
export function trainedSpeed(s: PaceSettings): { wpm: number; reached: boolean } {
  if (!s.training || s.wpm >= s.target) return { wpm: s.wpm, reached: false }
  const wpm = snapWpm(Math.min(s.target, s.wpm + s.step))
  return { wpm, reached: wpm !== s.wpm && wpm >= s.target }
}

/** Where the red focus letter of an RSVP word is, in characters (not code units). */
export function focusIndex(word: string): number {
  const chars = Array.from(word)
  let lead = 0
  while (lead < chars.length && !/[\p{L}\p{N}]/u.test(chars[lead])) lead++
  const core = chars.slice(lead).join('').replace(/[^\p{L}\p{N}]+$/u, '')
  const n = Array.from(core).length
  const offset = n <= 1 ? 0 : n <= 5 ? 1 : n <= 9 ? 2 : n <= 13 ? 3 : 4
  return Math.max(0, Math.min(lead + offset, chars.length - 1))
}
