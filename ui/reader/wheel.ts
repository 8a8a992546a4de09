// Turning pages with the mouse wheel: one continuous gesture turns one page; a fixed-layout page larger
// than the window scrolls first and then needs 400 px more of wheel movement (the pull) to turn.

export const GESTURE_GAP_MS = 150
export const TURN_GAP_MS = 250
export const PULL_THRESHOLD = 400
export const PULL_ARRIVAL_MS = 400
export const PULL_RESET_MS = 700
export const SIZE_WHEEL_GAP_MS = 120

// The turn a plain wheel event asks for (+1, −1 or 0), given the times of the previous wheel event and of
// the last wheel turn.
export function wheelTurn(
  deltaX: number,
  deltaY: number,
  now: number,
  lastWheelEvent: number,
  lastWheelTurn: number,
): 1 | -1 | 0 {
  if (now - lastWheelEvent < GESTURE_GAP_MS || now - lastWheelTurn < TURN_GAP_MS) return 0
  const delta = Math.abs(deltaY) >= Math.abs(deltaX) ? deltaY : deltaX
  if (Math.abs(delta) < 2) return 0
  return delta > 0 ? 1 : -1
}

// deltaMode 1 counts lines, 2 pages.
export function wheelUnit(deltaMode: number, clientHeight: number): number {
  return deltaMode === 1 ? 16 : deltaMode === 2 ? clientHeight : 1
}

export class WheelPull {
  dir = 0
  amount = 0
  arrivedAt = 0

  reset(): void {
    this.dir = 0
    this.amount = 0
  }

  // The page scrolled instead of pulling; when the scroll reached the edge its time is noted.
  scrolled(reachedEdge: boolean, now: number): void {
    this.reset()
    if (reachedEdge) this.arrivedAt = now
  }

  // A push at the edge: 'turn' when the pull is complete, else the progress 0..1.
  push(dir: 1 | -1, delta: number, now: number): 'turn' | number {
    if (dir !== this.dir) {
      this.dir = dir
      this.amount = 0
    }
    if (now - this.arrivedAt < PULL_ARRIVAL_MS) return this.amount / PULL_THRESHOLD
    this.amount += Math.abs(delta)
    if (this.amount >= PULL_THRESHOLD) {
      this.reset()
      return 'turn'
    }
    return this.amount / PULL_THRESHOLD
  }
}

export function pullText(dir: number): string {
  return dir > 0 ? 'Keep scrolling for the next page ↓' : 'Keep scrolling for the previous page ↑'
}
