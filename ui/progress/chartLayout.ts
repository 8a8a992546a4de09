// The geometry of the "Pages per day" and focus charts: slots, bars with rounded top corners, the goal's
// dashed step line and which days get a date label. Plain functions over the core's numbers.

export interface Box {
  width: number
  height: number
  top: number
  right: number
  bottom: number
  left: number
}

export const PAGES_CHART: Box = { width: 720, height: 240, top: 14, right: 64, bottom: 30, left: 40 }
export const FOCUS_CHART: Box = { width: 720, height: 200, top: 12, right: 16, bottom: 28, left: 40 }

export function plotWidth(b: Box): number {
  return b.width - b.left - b.right
}

export function plotHeight(b: Box): number {
  return b.height - b.top - b.bottom
}

/** The y of a value on an axis from 0 to max. */
export function yOf(b: Box, value: number, max: number): number {
  return b.top + plotHeight(b) - (value / max) * plotHeight(b)
}

/** A bar standing on the axis with its top corners rounded: an SVG path, or null for an empty day. */
export function barPath(x: number, width: number, baseY: number, height: number, radius: number): string {
  const r = Math.max(0, Math.min(radius, width / 2, height))
  const top = baseY - height
  return [
    `M${x} ${baseY}`,
    `V${top + r}`,
    `Q${x} ${top} ${x + r} ${top}`,
    `H${x + width - r}`,
    `Q${x + width} ${top} ${x + width} ${top + r}`,
    `V${baseY}`,
    'Z',
  ].join(' ')
}

export interface PagesBar {
  index: number
  cx: number
  width: number
  height: number
  path: string | null
}

/** One bar per day, centred in its slot; no bar at 0 pages, at least 2 px otherwise. */
export function pagesBars(pages: number[], max: number, b: Box = PAGES_CHART): PagesBar[] {
  const slot = plotWidth(b) / Math.max(1, pages.length)
  const width = Math.max(1, Math.min(24, slot - 6))
  const base = b.top + plotHeight(b)
  return pages.map((p, i) => {
    const cx = b.left + slot * (i + 0.5)
    if (p <= 0) return { index: i, cx, width, height: 0, path: null }
    const height = Math.max(2, (p / max) * plotHeight(b))
    return { index: i, cx, width, height, path: barPath(cx - width / 2, width, base, height, Math.min(4, width / 2, height)) }
  })
}

/** The goal as a step line across each day's slot; days without a goal leave a gap. */
export function goalStepPath(goals: (number | null)[], max: number, b: Box = PAGES_CHART): string {
  const slot = plotWidth(b) / Math.max(1, goals.length)
  let d = ''
  let drawing = false
  goals.forEach((g, i) => {
    if (g === null) {
      drawing = false
      return
    }
    const y = yOf(b, g, max)
    const x0 = b.left + slot * i
    const x1 = x0 + slot
    d += drawing ? ` V${y} H${x1}` : `${d ? ' ' : ''}M${x0} ${y} H${x1}`
    drawing = true
  })
  return d
}

/** Date labels: under day i when i mod 7 equals days mod 7, and under the last day. */
export function pagesLabelDays(days: number): number[] {
  const out: number[] = []
  for (let i = 0; i < days; i++) if (i % 7 === days % 7 || i === days - 1) out.push(i)
  return out
}

/** Focus chart labels: every second day ending with the last, or every day when there are 7 or fewer. */
export function focusLabelDays(days: number): number[] {
  const out: number[] = []
  for (let i = 0; i < days; i++) if (days <= 7 || (days - 1 - i) % 2 === 0) out.push(i)
  return out
}
