// One record per relocation of the reader, the display-page rule, and the turn bookkeeping that tells a
// relocation caused by a page turn from one caused by a jump or a re-layout.

import { type SectionLayout, absoluteOffset, pageOfOffset } from './sectionLayout'
import { positionString, type PositionTag } from './positions'

export interface PageInfo {
  start: number
  end: number
  display: number
  total: number
  reason: string
  turn: -1 | 0 | 1
  atEnd: boolean
}

export type Turn = -1 | 0 | 1

export class TurnTracker {
  inFlight = 0
  direction: Turn = 0

  begin(dir: Turn): void {
    if (this.inFlight === 0) this.direction = dir
    this.inFlight++
  }

  end(): void {
    this.inFlight = Math.max(0, this.inFlight - 1)
    if (this.inFlight === 0) this.direction = 0
  }

  get current(): Turn {
    return this.direction
  }
}

export interface Relocation {
  index: number // section index
  fraction: number // within the section
  reason: string
  engineAtEnd: boolean
  turn: Turn
  // Absolute offsets of the visible range's start and end (reflowable, when the engine gave a range).
  rangeStart?: number
  rangeEnd?: number
}

export interface PageState {
  lastDisplay: number
  jumpTarget: number | null
}

export interface PageResult {
  info: PageInfo
  position: string
  offset: number // absolute character offset (reflowable) or section index (fixed layout)
  jumpTarget: number | null
}

// The display page: a turn moves it by exactly one page when that page is on the new screen, else to the
// nearest page that is; a jump shows the page asked for when it is on the screen; the last screen shows
// the total.
export function displayPage(
  start: number,
  end: number,
  total: number,
  atEnd: boolean,
  turn: Turn,
  state: PageState,
): { display: number; jumpTarget: number | null } {
  let jumpTarget = state.jumpTarget
  let display: number
  if (turn === 0) {
    display = jumpTarget != null && jumpTarget >= start && jumpTarget <= end ? jumpTarget : start
  } else {
    display =
      turn > 0
        ? Math.min(Math.max(state.lastDisplay + 1, start), end)
        : Math.max(Math.min(state.lastDisplay - 1, end), start)
    jumpTarget = null
  }
  if (atEnd) display = total
  return { display, jumpTarget }
}

export function reflowablePage(
  layout: SectionLayout,
  tag: PositionTag,
  r: Relocation,
  state: PageState,
): PageResult {
  let l: number
  let u: number
  if (r.rangeStart != null && r.rangeEnd != null) {
    l = r.rangeStart
    u = r.rangeEnd
  } else {
    const count = layout.chars[r.index] ?? 0
    l = u = absoluteOffset(layout, r.index, Math.round((r.fraction || 0) * count))
  }
  const total = layout.totalPages
  const start = pageOfOffset(layout, l)
  const end = pageOfOffset(layout, Math.max(l, u - 1))
  const atEnd = r.engineAtEnd && end >= total
  const { display, jumpTarget } = displayPage(start, end, total, atEnd, r.turn, state)
  return {
    info: { start, end, display, total, reason: r.reason, turn: r.turn, atEnd },
    position: positionString(tag, 'o', l),
    offset: l,
    jumpTarget,
  }
}

export function fixedPage(total: number, tag: PositionTag, r: Relocation, state: PageState): PageResult {
  const page = Math.min(Math.max(1, r.index + 1), Math.max(1, total))
  const jumpTarget = r.turn === 0 ? state.jumpTarget : null
  return {
    info: { start: page, end: page, display: page, total, reason: r.reason, turn: r.turn, atEnd: page === total },
    position: positionString(tag, 'i', r.index),
    offset: r.index,
    jumpTarget,
  }
}
