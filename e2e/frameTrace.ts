// What each frame costs the processor while a page is driven: a Chromium trace around the driving, cut
// into frames at the compositor's frame ticks, with the main thread's and the rasterizing workers' thread
// time in each. Thread time does not grow when other programs share the processors, so these figures
// hold on a loaded machine where frame intervals do not.
//
// The same trace tells which frames reached the screen: the compositor's own report of every frame it
// produced (presented, dropped, or presented with parts not yet drawn). Scrolling and the opening
// animation run on the compositor thread, so a frame the main thread is late for still shows the page
// scrolled or the book moved; intervals timed by requestAnimationFrame on the main thread do not see that.
import type { Browser, Page } from 'playwright-core'

export interface FrameCosts {
  main: number[] // ms of main-thread work started in each frame
  raster: number[] // ms of rasterizing started in each frame
  both: number[]
  shown: ShownFrames
}

/** The frames the page's compositor produced while the page was driven. */
export interface ShownFrames {
  intervals: number[] // ms from one presented frame to the next
  dropped: number // frames that had something new to show and never reached the screen
  missing: number // frames presented with parts of the page not drawn yet (blank tiles)
}

interface TraceEvent {
  name: string
  ph: string
  pid: number
  tid: number
  ts: number
  dur?: number
  tdur?: number
  args?: { name?: string; frame_reporter?: { state?: string; frame_sequence?: number; has_missing_content?: boolean } }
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
  return { main, raster, both: main.map((m, i) => m + raster[i]), shown: shownFrames(events, renderer) }
}

function shownFrames(events: TraceEvent[], renderer: number | undefined): ShownFrames {
  const bySequence = new Map<number, TraceEvent>()
  for (const e of events) {
    const report = e.args?.frame_reporter
    if (e.pid !== renderer || e.name !== 'PipelineReporter' || e.ph !== 'b' || report?.frame_sequence === undefined) continue
    bySequence.set(report.frame_sequence, e)
  }
  const frames = [...bySequence.values()].sort((a, b) => a.ts - b.ts)
  const presented = frames.filter((e) => e.args!.frame_reporter!.state?.startsWith('STATE_PRESENTED')).map((e) => e.ts / 1000)
  return {
    intervals: presented.slice(1).map((t, i) => t - presented[i]),
    dropped: frames.filter((e) => e.args!.frame_reporter!.state === 'STATE_DROPPED').length,
    missing: frames.filter((e) => e.args!.frame_reporter!.has_missing_content).length,
  }
}

function pick(list: number[], q: number) {
  const sorted = [...list].sort((a, b) => a - b)
  return sorted[Math.min(sorted.length - 1, Math.floor(sorted.length * q))] ?? 0
}

/** One line: p50, p95, the largest and the total of each cost, and the frames whose main thread and raster went over 16 ms. */
export function describeCosts(costs: Pick<FrameCosts, 'main' | 'raster' | 'both'>): string {
  const line = (label: string, list: number[]) =>
    `${label} p50 ${pick(list, 0.5).toFixed(1)}, p95 ${pick(list, 0.95).toFixed(1)}, max ${pick(list, 1).toFixed(1)} ms, ` +
    `total ${(list.reduce((a, b) => a + b, 0) / 1000).toFixed(2)} s`
  const over = costs.both.filter((t) => t > 16).length
  return `${costs.main.length} frames of processor time: ${line('main thread', costs.main)}; ${line('raster', costs.raster)}; ${line('both', costs.both)}; over 16 ms: ${over}`
}

/** One line: the frames that reached the screen, their intervals, and those dropped or shown with blank parts. */
export function describeShown(list: ShownFrames[]): string {
  const intervals = list.flatMap((s) => s.intervals)
  const sum = (f: (s: ShownFrames) => number) => list.reduce((n, s) => n + f(s), 0)
  return (
    `${intervals.length + list.length} frames on screen: interval p50 ${pick(intervals, 0.5).toFixed(1)}, p95 ${pick(intervals, 0.95).toFixed(1)}, ` +
    `max ${pick(intervals, 1).toFixed(1)} ms, over 17 ms: ${intervals.filter((t) => t > 17).length}; dropped ${sum((s) => s.dropped)}, ` +
    `shown with blank parts ${sum((s) => s.missing)}`
  )
}
