// Reading position strings ("flow2:o183204", "chap2:i41", "pdft1:o900~t") and the plan for returning to
// a saved position, with its fallbacks to the saved page and to the beginning.

import { type SectionLayout, sectionPointOfOffset, type SectionPoint } from './sectionLayout'

export type PositionTag = 'flow2:' | 'chap2:' | 'pdft1:'

// "~t": the screen saved may still be credited as read once the reader comes back to it.
const TRACKED = '~t'

export function positionString(tag: string, kind: 'o' | 'i', n: number, tracked = false): string {
  return `${tag}${kind}${n}${tracked ? TRACKED : ''}`
}

export function withTracked(position: string, tracked: boolean): string {
  const bare = stripTracked(position).position
  return tracked ? bare + TRACKED : bare
}

export function stripTracked(saved: string): { position: string; tracked: boolean } {
  return saved.endsWith(TRACKED)
    ? { position: saved.slice(0, -TRACKED.length), tracked: true }
    : { position: saved, tracked: false }
}

export type RestoreTarget = { kind: 'point'; point: SectionPoint } | { kind: 'section'; index: number }

export interface RestorePlan {
  target: RestoreTarget | null
  jumpTarget: number | null
  log: string[] // console lines, in order
}

export const RESTORE_FAILED = 'Could not return to the saved position; starting from the beginning'

// What to go to for a saved position string and page. When the plan has no target and the saved page is
// above 1, the caller goes to that page; otherwise to the beginning.
export function planRestore(
  saved: string | null | undefined,
  savedPage: number | null | undefined,
  tag: string,
  layout: SectionLayout | null,
  sectionCount: number,
): RestorePlan {
  const log: string[] = []
  if (!saved) return { target: null, jumpTarget: null, log }
  const { position } = stripTracked(saved)
  if (!position.startsWith(tag)) return { target: null, jumpTarget: null, log }
  const r = position.slice(tag.length)
  const digits = r.slice(1)
  const n = /^\d+$/.test(digits) ? Number(digits) : NaN
  if (!Number.isFinite(n)) {
    log.push(`Bad saved position: ${r}`, RESTORE_FAILED)
    return { target: null, jumpTarget: null, log }
  }
  const jumpTarget = savedPage != null && Number.isFinite(savedPage) ? savedPage : null
  if (r[0] === 'o' && layout) {
    return { target: { kind: 'point', point: sectionPointOfOffset(layout, n + 3) }, jumpTarget, log }
  }
  if (r[0] === 'i' && !layout) {
    const index = Math.min(Math.max(0, n), Math.max(0, sectionCount - 1))
    return { target: { kind: 'section', index }, jumpTarget, log }
  }
  return { target: null, jumpTarget: null, log }
}
