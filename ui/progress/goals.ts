// The daily goal as the shell and Settings use it. The core keeps the rows and the rules (rounding,
// clamping, today's local date); this module only asks.
import { invokeHost } from '../bridge/host'

export const GOAL_MIN = 1
export const GOAL_MAX = 10000

/** Whether a field's text is a goal the dialogs accept: a finite number from 1 to 10000. */
export function goalFromField(text: string): number | null {
  if (text.trim() === '') return null
  const value = Number(text)
  return Number.isFinite(value) && value >= GOAL_MIN && value <= GOAL_MAX ? value : null
}

export function hasGoal(): Promise<boolean> {
  return invokeHost<boolean>('goals.has')
}

/** The goal in force today, or null when none was ever set. */
export function todayGoal(): Promise<number | null> {
  return invokeHost<number | null>('goals.today')
}

/** Saves a goal from today on; answers the number stored. */
export function saveGoal(pages: number): Promise<number> {
  return invokeHost<number>('goals.set', { pages: Math.round(pages) })
}
