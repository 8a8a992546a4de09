// Study plans as the screens use them: the core's answers (study.* commands), the reader's choices kept on
// this device, and the texts drawn from dates, lengths and the study timer.
import { invokeHost } from '../bridge/host'

export interface StudySession {
  id: string
  at: string
  label: string
  doneAt: string | null
  calendar?: boolean
  minutes?: number
}

export interface StudyPlan {
  sessions: StudySession[]
  maintenanceMonths: number | null
  minutes: number
}

// An open session as the core shows it at a moment.
export interface OpenSession extends StudySession {
  ownMinutes: number | null
  minutes: number
  lengthText: string
  due: boolean
  dueIn: string
  overdue: string
}

export interface ScheduleView {
  book: { id: string; title: string; finishedAt: string | null }
  plan: StudyPlan
  open: OpenSession[]
  doneCount: number
  firstPlan: boolean
  fromFinish: boolean
  suggestions: { label: string; days: number; at: string }[]
  now: number
  finishedOrdinal: number
  startedAt: string | null
  readDays: number | null
}

export interface StudyBook {
  id: string
  title: string
  sessionIds: string[]
  next: OpenSession | null
}

export interface NewStudyTime {
  at: string
  label: string
  minutes?: number
}

export const SESSION_LENGTHS = [10, 15, 20, 25, 30, 45, 60, 90, 120]
export const MAINTENANCE_CHOICES = [6, 9, 12]
export const DEFAULT_STUDY_TIME = '19:00'

export const studySchedule = (bookId: string, time: string, now: number) =>
  invokeHost<ScheduleView>('study.schedule', { bookId, time, now })
export const studyBooks = () => invokeHost<StudyBook[]>('study.books')
export const completeStudy = (bookId: string) =>
  invokeHost<{ next: StudySession | null }>('study.complete', { bookId })

// Local storage of this device: the last time of day, the calendar box, the first plan's length and the
// sessions whose in-app notice was dismissed.
const TIME_KEY = 'tomely.studyTime'
const CALENDAR_KEY = 'tomely.studyCalendar'
const MINUTES_KEY = 'tomely.studyMinutes'
const DISMISSED_KEY = 'tomely.study.dismissed'

export function storedStudyTime(): string {
  return localStorage.getItem(TIME_KEY) || DEFAULT_STUDY_TIME
}
export function storedCalendar(): boolean {
  return localStorage.getItem(CALENDAR_KEY) !== '0'
}
export function storedMinutes(): number {
  const m = Math.round(Number(localStorage.getItem(MINUTES_KEY) ?? '30'))
  return m >= 1 && m <= 600 ? m : 30
}
export function storeChoices(time: string, calendar: boolean, minutes: number | null): void {
  localStorage.setItem(TIME_KEY, time)
  localStorage.setItem(CALENDAR_KEY, calendar ? '1' : '0')
  if (minutes !== null) localStorage.setItem(MINUTES_KEY, String(minutes))
}
export function dismissedSessions(): string[] {
  try {
    const list = JSON.parse(localStorage.getItem(DISMISSED_KEY) ?? '[]')
    return Array.isArray(list) ? list.filter((id) => typeof id === 'string') : []
  } catch {
    return []
  }
}
// The union with the ids given, keeping only ids of sessions that still exist.
export function dismissSessions(ids: string[], existing: Set<string>): void {
  const all = [...new Set([...dismissedSessions(), ...ids])].filter((id) => existing.has(id))
  localStorage.setItem(DISMISSED_KEY, JSON.stringify(all))
}

export function lengthText(minutes: number): string {
  if (minutes < 60) return `${minutes} min`
  const h = Math.floor(minutes / 60)
  const m = minutes % 60
  return m === 0 ? `${h} h` : `${h} h ${m} min`
}

// The lengths a select offers: the usual ones, with a current value outside them added in order.
export function lengthChoices(current: number): number[] {
  return SESSION_LENGTHS.includes(current) ? SESSION_LENGTHS : [...SESSION_LENGTHS, current].sort((a, b) => a - b)
}

export function dateTimeText(iso: string | number): string {
  const d = new Date(iso)
  return (
    d.toLocaleDateString(undefined, { weekday: 'short', month: 'short', day: 'numeric', year: 'numeric' }) +
    ', ' +
    d.toLocaleTimeString(undefined, { hour: 'numeric', minute: '2-digit' })
  )
}

export function dateText(iso: string | number): string {
  return new Date(iso).toLocaleDateString(undefined, { weekday: 'short', month: 'short', day: 'numeric', year: 'numeric' })
}

export function studyTimerText(seconds: number): string {
  const s = Math.max(0, Math.floor(seconds))
  const two = (n: number) => String(n).padStart(2, '0')
  if (s >= 3600) return `${Math.floor(s / 3600)}:${two(Math.floor((s % 3600) / 60))}:${two(s % 60)}`
  return `${Math.floor(s / 60)}:${two(s % 60)}`
}

// A local date-time field's value ("2026-03-11T19:00") as an instant, or null.
export function localFieldTime(value: string): number | null {
  if (!/^\d{4}-\d{2}-\d{2}T\d{2}:\d{2}$/.test(value)) return null
  const t = new Date(value).getTime()
  return Number.isFinite(t) ? t : null
}

export function localFieldValue(ms: number): string {
  const d = new Date(ms)
  const two = (n: number) => String(n).padStart(2, '0')
  return `${d.getFullYear()}-${two(d.getMonth() + 1)}-${two(d.getDate())}T${two(d.getHours())}:${two(d.getMinutes())}`
}

// Opens the calendar pages in the default browser, 350 ms apart.
export function openCalendarLinks(links: string[]): void {
  links.forEach((url, i) => {
    setTimeout(() => {
      invokeHost('plugin:opener|open_url', { url }).catch(() => console.error('Could not open Google Calendar'))
    }, i * 350)
  })
}
