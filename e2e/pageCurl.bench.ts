// The page curl in headless Chromium over browser mode (the page drawn from the book's DOM, WebGL in
// software): the time from a key press to the cover, the curl's frames per second and dropped frames, and
// the processor time the browser's processes spent per turn and per frame of the curl itself, by thread
// (from /proc on Linux: on a loaded machine the frame rate falls but the processor time per frame stays).
//   cd ui && npx vitest bench --run --config vitest.e2e.config.ts ../e2e/pageCurl.bench.ts
import { readdirSync, readFileSync } from 'node:fs'
import { afterAll, beforeAll, bench, describe } from 'vitest'
import type { Browser, Page } from 'playwright-core'
import { epub, proseChapters } from './readerBooks'
import { addBook, buildReaderUi, launch, openReader, type Server, startServer } from './readerHarness'

let server: Server
let browser: Browser
let page: Page
interface Frames {
  frames: number
  ms: number
  dropped: number
}
// Each turn's frames while the cover shows (the book moving under it, then the curl), and the curl's own.
const turns: (Frames & { cover: number; curl: Frames; cpu: number })[] = []
type Cpu = { total: number; threads: Map<string, number> }
// Processor time of the curls themselves by process kind and thread, and the frames they drew.
const curlCpu = new Map<string, number>()
let curlCpuFrames = 0
let curlStart: Cpu | null = null
let curlEnded: (cpu: Cpu | null) => void = () => {}
let antialias: boolean | undefined

// Milliseconds of processor time (user and system) of this run's browser: the processes descended from
// this one, all their threads, in all and by process kind and thread name ("gpu-process CrGpuMain"). Null
// where /proc cannot tell.
function browserCpuMs(): Cpu | null {
  try {
    const parent = new Map<number, number>()
    for (const name of readdirSync('/proc')) {
      if (!/^\d+$/.test(name)) continue
      try {
        const stat = readFileSync(`/proc/${name}/stat`, 'utf8')
        parent.set(Number(name), Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]))
      } catch {
        // gone meanwhile
      }
    }
    let total = 0
    const threads = new Map<string, number>()
    for (const pid of parent.keys()) {
      let p = parent.get(pid)
      for (let depth = 0; p && p > 1 && depth < 10 && p !== process.pid; depth++) p = parent.get(p)
      if (p !== process.pid || pid === process.pid) continue
      try {
        const kind = /--type=(\S+)/.exec(readFileSync(`/proc/${pid}/cmdline`, 'utf8').replaceAll('\0', ' '))?.[1] ?? 'browser'
        for (const tid of readdirSync(`/proc/${pid}/task`)) {
          const stat = readFileSync(`/proc/${pid}/task/${tid}/stat`, 'utf8')
          const thread = stat.slice(stat.indexOf('(') + 1, stat.lastIndexOf(')')).replace(/\d+$/, '')
          const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ')
          // utime and stime, in clock ticks of 10 ms
          const ms = (Number(fields[11]) + Number(fields[12])) * 10
          total += ms
          const key = `${kind} ${thread}`
          threads.set(key, (threads.get(key) ?? 0) + ms)
        }
      } catch {
        // gone meanwhile
      }
    }
    return { total, threads }
  } catch {
    return null
  }
}

beforeAll(async () => {
  server = await startServer(buildReaderUi())
  browser = await launch()
  // The Pomodoro prompt shown when the reader opens would make the first turns plain ones.
  await server.invoke('pomodoro.setReminder', { on: false })
  const bookId = await addBook(server, { title: 'Curl Bench', format: 'epub', bytes: epub('Curl Bench', proseChapters(10, 30_000)) })
  page = await browser.newPage({ viewport: { width: 1100, height: 760 } })
  await openReader(page, server, bookId)
  await page.exposeFunction('noteCurlCpu', (edge: 'start' | 'end') => {
    if (edge === 'start') curlStart = browserCpuMs()
    else curlEnded(browserCpuMs())
  })
}, 600_000)

afterAll(async () => {
  const median = (xs: number[]) => [...xs].sort((a, b) => a - b)[xs.length >> 1]
  const rate = (list: Frames[]) => {
    const frames = list.reduce((s, t) => s + t.frames, 0)
    const ms = list.reduce((s, t) => s + t.ms, 0)
    const dropped = list.reduce((s, t) => s + t.dropped, 0)
    return `${((frames * 1000) / ms).toFixed(1)} frames per second, ${dropped} of ${frames + dropped} frames dropped`
  }
  const frames = turns.reduce((s, t) => s + t.frames, 0)
  console.log(`key to cover: median ${median(turns.map((t) => t.cover))?.toFixed(1)} ms of ${turns.length} turns`)
  console.log(`cover shown: ${rate(turns)} over ${turns.length} turns`)
  console.log(`curl itself: ${rate(turns.map((t) => t.curl))}`)
  const cpu = turns.reduce((s, t) => s + t.cpu, 0)
  if (cpu > 0) console.log(`processor time of the browser: ${(cpu / turns.length).toFixed(0)} ms per turn, ${(cpu / frames).toFixed(1)} ms per frame shown`)
  const busiest = [...curlCpu].filter(([, ms]) => ms > 0).sort((a, b) => b[1] - a[1])
  if (busiest.length) {
    const total = busiest.reduce((s, [, ms]) => s + ms, 0)
    const top = busiest.slice(0, 8).map(([key, ms]) => `${key} ${(ms / curlCpuFrames).toFixed(1)}`)
    console.log(`during the curl itself: ${(total / curlCpuFrames).toFixed(1)} ms per frame; by thread: ${top.join(', ')}`)
  }
  console.log(`curl canvas multisampled: ${antialias}`)
  await browser?.close()
  await server?.stop()
})

// One curled turn: every display frame is noted while the curl's canvas shows, and where the curl began.
function curledTurn(page: Page) {
  return page.evaluate(async () => {
    type Curl = { play: (direction: 1 | -1) => Promise<void> }
    const c = (window as unknown as { readerController: { next: () => Promise<void>; curl: Curl } }).readerController
    const noteCurlCpu = (window as unknown as { noteCurlCpu: (edge: 'start' | 'end') => void }).noteCurlCpu
    const canvas = document.querySelector<HTMLCanvasElement>('canvas.page-curl')!
    const shown: number[] = []
    let curlFrom = -1
    const play = c.curl.play
    const curl = c.curl
    curl.play = (direction) => {
      curlFrom = shown.length
      noteCurlCpu('start')
      const playing = play.call(curl, direction)
      playing.finally(() => noteCurlCpu('end'))
      return playing
    }
    let running = true
    const start = performance.now()
    let cover = -1
    const frame = (now: number) => {
      if (canvas.style.display === 'block') {
        if (cover < 0) cover = performance.now() - start
        shown.push(now)
      }
      if (running) requestAnimationFrame(frame)
    }
    requestAnimationFrame(frame)
    try {
      await c.next()
    } finally {
      running = false
      curl.play = play
    }
    const framesOf = (times: number[]) => {
      const period = 1000 / 60
      let dropped = 0
      for (let i = 1; i < times.length; i++) dropped += Math.max(0, Math.round((times[i] - times[i - 1]) / period) - 1)
      return { frames: times.length, ms: times.length > 1 ? times[times.length - 1] - times[0] : 0, dropped }
    }
    return { cover, ...framesOf(shown), curl: framesOf(curlFrom < 0 ? [] : shown.slice(curlFrom)) }
  })
}

describe('page curl', () => {
  bench(
    'a curled page turn',
    async () => {
      curlStart = null
      const ended = new Promise<Cpu | null>((resolve) => {
        curlEnded = resolve
        setTimeout(() => resolve(null), 5000)
      })
      const before = browserCpuMs()
      const turn = await curledTurn(page)
      const after = browserCpuMs()
      turns.push({ ...turn, cpu: before && after ? after.total - before.total : 0 })
      const end = turn.curl.frames ? await ended : null
      const start = curlStart as Cpu | null
      if (start && end) {
        for (const [key, ms] of end.threads) curlCpu.set(key, (curlCpu.get(key) ?? 0) + ms - (start.threads.get(key) ?? 0))
        curlCpuFrames += turn.curl.frames
      }
      antialias ??= await page.evaluate(
        () => document.querySelector<HTMLCanvasElement>('canvas.page-curl')?.getContext('webgl')?.getContextAttributes()?.antialias,
      )
    },
    { iterations: 12, warmupIterations: 0, time: 0 },
  )
})
