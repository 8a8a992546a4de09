// What each frame costs the processor while a page is driven: a Chromium trace around the driving, cut
// into frames at the compositor's frame ticks, with the main thread's and the rasterizing workers' thread
// time in each. Thread time does not grow when other programs share the processors, so these figures
// hold on a loaded machine where frame intervals do not.
import type { Browser, Page } from 'playwright-core'

export interface FrameCosts {
  main: number[] // ms of main-thread work started in each frame
  raster: number[] // ms of rasterizing started in each frame
  both: number[]
}

interface TraceEvent {
  name: string
  ph: string
  pid: number
  tid: number
  ts: number
  dur?: number
  tdur?: number
  args?: { name?: string }
}

const CATEGORIES = [
  'devtools.timeline',
  'disabled-by-default-devtools.timeline',
  'disabled-by-default-devtools.timeline.frame',
  'toplevel',
]

/** Runs `drive` under a trace of `page` and answers each frame's costs. */
export async function traceFrames(browser: Browser, page: Page, drive: () => Promise<void>): Promise<FrameCosts> {
  await browser.startTracing(page, { categories: CATEGORIES })
  let failure: unknown = null
  await drive().catch((e: unknown) => (failure = e ?? new Error('driving the page failed')))
  const trace = await browser.stopTracing()
  if (failure) throw failure
  return frameCosts(JSON.parse(trace.toString('utf8')).traceEvents as TraceEvent[])
}

export function frameCosts(events: TraceEvent[]): FrameCosts {
  const threadName = new Map<string, string>()
  for (const e of events) if (e.ph === 'M' && e.name === 'thread_name') threadName.set(`${e.pid}:${e.tid}`, e.args?.name ?? '')
  const nameOf = (e: TraceEvent) => threadName.get(`${e.pid}:${e.tid}`)
  // The page's renderer is the process whose main thread did the most.
  const work = new Map<number, number>()
  for (const e of events)
    if (e.ph === 'X' && e.name === 'ThreadControllerImpl::RunTask' && nameOf(e) === 'CrRendererMain')
      work.set(e.pid, (work.get(e.pid) ?? 0) + (e.tdur ?? 0))
  const renderer = [...work.entries()].sort((a, b) => b[1] - a[1])[0]?.[0]
  const ticks = events
    .filter((e) => e.pid === renderer && e.name === 'BeginFrame' && nameOf(e) === 'Compositor')
    .map((e) => e.ts)
    .sort((a, b) => a - b)
  const main = new Array<number>(Math.max(0, ticks.length - 1)).fill(0)
  const raster = new Array<number>(main.length).fill(0)
  const frameAt = (ts: number) => {
    let lo = 0
    let hi = ticks.length - 1
    if (ts < ticks[0] || ts >= ticks[hi]) return -1
    while (hi - lo > 1) {
      const mid = (lo + hi) >> 1
      if (ticks[mid] <= ts) lo = mid
      else hi = mid
    }
    return lo
  }
  for (const e of events) {
    if (e.pid !== renderer || e.ph !== 'X') continue
    const thread = nameOf(e)
    const into =
      e.name === 'ThreadControllerImpl::RunTask' && thread === 'CrRendererMain'
        ? main
        : e.name === 'RasterTask' && thread?.startsWith('ThreadPool')
          ? raster
          : null
    if (!into) continue
    const frame = frameAt(e.ts)
    if (frame >= 0) into[frame] += (e.tdur ?? e.dur ?? 0) / 1000
  }
  return { main, raster, both: main.map((m, i) => m + raster[i]) }
}

function pick(list: number[], q: number) {
  const sorted = [...list].sort((a, b) => a - b)
  return sorted[Math.min(sorted.length - 1, Math.floor(sorted.length * q))] ?? 0
}

/** One line: p50, p95 and the largest of each cost, and the frames whose main thread and raster went over 16 ms. */
export function describeCosts(costs: FrameCosts): string {
  const line = (label: string, list: number[]) =>
    `${label} p50 ${pick(list, 0.5).toFixed(1)}, p95 ${pick(list, 0.95).toFixed(1)}, max ${pick(list, 1).toFixed(1)} ms`
  const over = costs.both.filter((t) => t > 16).length
  return `${costs.main.length} frames of processor time: ${line('main thread', costs.main)}; ${line('raster', costs.raster)}; ${line('both', costs.both)}; over 16 ms: ${over}`
}
