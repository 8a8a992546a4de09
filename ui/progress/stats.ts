// The statistics as the core answers them. Every number is computed in the core; the screens only draw.
import { invokeHost } from '../bridge/host'

export interface DayEntry {
  date: string
  pages: number
  goal: number | null
  met: boolean
}

export interface YearEntry extends DayEntry {
  /** Heat-map level 0..4. */
  level: number
}

export interface PeriodTotals {
  today: number
  week: number
  month: number
  last7: number
  last30: number
  allTime: number
}

export interface FocusTotals {
  today: number
  week: number
  month: number
  allTime: number
}

export interface Scale {
  max: number
  step: number
  ticks: number[]
}

export interface StatsSnapshot {
  today: string
  goal: number | null
  pagesToday: number
  streak: { current: number; longest: number; todayMet: boolean }
  totals: PeriodTotals
  seconds: PeriodTotals
  averages: { last7: number; last30: number }
  chart: DayEntry[]
  year: YearEntry[]
  finishedBooks: number
  focus: { hyper: FocusTotals; scatter: FocusTotals; days: { date: string; hyper: number; scatter: number }[] }
  chartScale: Scale
  focusScale: Scale
}

export interface BookPace {
  bookId: string
  title: string
  author: string
  totalPages: number | null
  pagesRead: number
  seconds: number
  pagesPerHour: number | null
  pagesLeft: number | null
  percent: number | null
  recentPace: number
  estimatedFinish: string | null
}

export interface RetainTime {
  today: number
  week: number
  month: number
  allTime: number
  perQuiz: number
  estimatedQuizzes: number
  estimatedSeconds: number
  ownAverage: boolean
}

export interface Badge {
  pagesToday: number
  goal: number | null
  streak: number
  goalMet: boolean
}

/** Pages before the finish estimate appears. */
export const FINISH_ESTIMATE_MIN_PAGES = 50

export function loadSnapshot(): Promise<StatsSnapshot> {
  return invokeHost<StatsSnapshot>('stats.snapshot')
}

export function loadBookPace(limit = 8): Promise<BookPace[]> {
  return invokeHost<BookPace[]>('stats.pace', { limit })
}

export function loadRetainTime(): Promise<RetainTime> {
  return invokeHost<RetainTime>('stats.retainTime')
}

/** The library's daily goal pill. */
export function loadBadge(): Promise<Badge> {
  return invokeHost<Badge>('stats.badge')
}

/** The goal milestones (25, 50, 75, 100, 200) a batch of new pages crossed; the highest or null. */
export async function highestMilestone(before: number, after: number, goal: number | null): Promise<number | null> {
  const r = await invokeHost<{ highest: number | null }>('goals.milestones', { before, after, goal })
  return r.highest
}

/** The library's goal pill texts: the goal line and the streak line. */
export function badgeTexts(b: Badge): { goal: string; streak: string } {
  let goal: string
  if (b.goal === null) goal = 'No daily goal yet'
  else if (b.pagesToday >= b.goal) goal = 'Goal met today'
  else goal = `${b.pagesToday} of ${b.goal} pages today`
  return { goal, streak: `🔥 ${b.streak}-day streak` }
}
