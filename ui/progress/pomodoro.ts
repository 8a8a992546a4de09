// The focus timer as the reader shows it: the view the core sends, the texts derived from it, the
// chime, and the state kept in local storage between openings.
import { invokeHost } from '../bridge/host'
import { playTune, toneContext } from './tones'

export type Phase = 'focus' | 'short' | 'long'

export interface PomodoroSettings {
  focusMinutes: number
  shortBreakMinutes: number
  longBreakMinutes: number
  focusesBeforeLongBreak: number
}

export interface TimerState {
  phase: Phase
  remainingMs: number
  running: boolean
  focusesDone: number
}

export interface TimerView {
  state: TimerState
  ticking: boolean
  fresh: boolean
  settings: PomodoroSettings
}

export const STATE_KEY = 'tomely.pomodoro'
export const DEFAULT_SETTINGS: PomodoroSettings = {
  focusMinutes: 25,
  shortBreakMinutes: 5,
  longBreakMinutes: 15,
  focusesBeforeLongBreak: 4,
}

export const PHASE_LABELS: Record<Phase, string> = { focus: 'Focus', short: 'Short break', long: 'Long break' }

export function storedState(): unknown {
  try {
    return JSON.parse(localStorage.getItem(STATE_KEY) ?? 'null')
  } catch {
    return null
  }
}

export function keepState(state: TimerState): void {
  try {
    localStorage.setItem(STATE_KEY, JSON.stringify(state))
  } catch {
    // Without storage the timer starts fresh next time.
  }
}

/** Minutes ":" two-digit seconds, from the milliseconds rounded up to whole seconds. */
export function timeText(ms: number): string {
  const seconds = Math.max(0, Math.ceil(ms / 1000))
  return `${Math.floor(seconds / 60)}:${String(seconds % 60).padStart(2, '0')}`
}

export function phaseMinutes(phase: Phase, s: PomodoroSettings): number {
  return phase === 'focus' ? s.focusMinutes : phase === 'short' ? s.shortBreakMinutes : s.longBreakMinutes
}

export function buttonTooltip(v: TimerView): string {
  if (v.ticking) return `${PHASE_LABELS[v.state.phase]}: ${timeText(v.state.remainingMs)} left`
  if (v.state.running) return 'Paused while Tomelin is not the active window'
  return 'Pomodoro timer'
}

export function sessionText(v: TimerView): string {
  const n = v.settings.focusesBeforeLongBreak
  const k = v.state.phase === 'focus' ? v.state.focusesDone + 1 : v.state.focusesDone || n
  return `session ${k} of ${n}`
}

export function phaseEndText(ended: Phase, next: Phase, s: PomodoroSettings): string {
  if (ended === 'focus') {
    return next === 'long'
      ? `Focus session done. Time for a ${s.longBreakMinutes}-minute long break: let your mind wander.`
      : `Focus session done. Time for a ${s.shortBreakMinutes}-minute break: let your mind wander.`
  }
  return `Break over. Back to focus for ${s.focusMinutes} minutes.`
}

export function helpText(s: PomodoroSettings): string {
  return (
    `${s.focusMinutes} min focus · ${s.shortBreakMinutes} min break · ${s.longBreakMinutes} min long break after ` +
    `${s.focusesBeforeLongBreak}. Press T to pause or resume. Time counts only while Tomelin is the active window. ` +
    'Already focused before starting? Drag the slider (or click the time) to set what’s left: those minutes count ' +
    'too. Change the lengths in Settings.'
  )
}

/** Digits and "." only, at most 5 characters. */
export function filterMinutes(text: string): string {
  return text.replace(/[^0-9.]/g, '').slice(0, 5)
}

// Made ready as the reader starts the timer (a user gesture), so that a phase end may play its chime.
let chimeContext: AudioContext | null = null

/** Creates (once) and resumes the audio before the timer starts. */
export function prepareSound(): void {
  chimeContext = toneContext()
}

/** Two sine tones 0.28 s apart: rising after a focus phase, falling after a break. */
export function playChime(afterFocus: boolean): void {
  if (!chimeContext) return
  const notes = afterFocus ? [660, 880] : [880, 660]
  playTune(chimeContext, { wave: 'sine', notes, gap: 0.28, peak: 0.18, rise: 0.03, fade: 0.9, length: 1 })
}

export const pomodoro = {
  open: (state: unknown) => invokeHost('pomodoro.open', { state }) as Promise<TimerView & { reminder: boolean }>,
  start: () => invokeHost('pomodoro.start') as Promise<TimerView>,
  pause: () => invokeHost('pomodoro.pause') as Promise<TimerView>,
  skip: () => invokeHost('pomodoro.skip') as Promise<TimerView>,
  reset: () => invokeHost('pomodoro.reset') as Promise<TimerView>,
  adjust: (ms: number) => invokeHost('pomodoro.adjust', { ms }) as Promise<TimerView>,
  visibility: (active: boolean) => invokeHost('pomodoro.visibility', { active }),
  close: () => invokeHost('pomodoro.close'),
}
