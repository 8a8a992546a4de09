// The page curl in headless Chromium over browser mode (the page drawn from the book's DOM, WebGL in
// software): the time from a key press to the cover, the curl's frames per second and dropped frames, and
// the processor time the browser's processes spent per frame shown (all their threads, from /proc on
// Linux: on a loaded machine the frame rate falls but the processor time per frame stays).
//   cd ui && npx vitest bench --run --config vitest.e2e.config.ts ../e2e/pageCurl.bench.ts
import { readdirSync, readFileSync } from 'node:fs'
import { afterAll, beforeAll, bench, describe } from 'vitest'
import type { Browser, Page } from 'playwright-core'
import { epub, proseChapters } from './readerBooks'
import { addBook, buildReaderUi, launch, openReader, type Server, startServer } from './readerHarness'

let server: Server
let browser: Browser
let page: Page
const turns: { cover: number; frames: number; ms: number; dropped: number; cpu: number }[] = []
let antialias: boolean | undefined

// Milliseconds of processor time (user and system) of this run's browser: the processes descended from
// this one, all their threads. Null where /proc cannot tell.
function browserCpuMs(): number | null {
  try {
    const parent = new Map<number, number>()
    const times = new Map<number, number>()
    for (const name of readdirSync('/proc')) {
      if (!/^\d+$/.test(name)) continue
      try {
        const stat = readFileSync(`/proc/${name}/stat`, 'utf8')
        const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ')
        parent.set(Number(name), Number(fields[1]))
        // utime and stime, in clock ticks of 10 ms
        times.set(Number(name), (Number(fields[11]) + Number(fields[12])) * 10)
      } catch {
        // gone meanwhile
      }
    }
    let total = 0
    for (const [pid, ms] of times) {
      let p = parent.get(pid)
      for (let depth = 0; p && p > 1 && depth < 10 && p !== process.pid; depth++) p = parent.get(p)
      if (p === process.pid && pid !== process.pid) total += ms
    }
    return total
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
}, 600_000)

afterAll(async () => {
  const median = (xs: number[]) => [...xs].sort((a, b) => a - b)[xs.length >> 1]
  const frames = turns.reduce((s, t) => s + t.frames, 0)
  const ms = turns.reduce((s, t) => s + t.ms, 0)
  const dropped = turns.reduce((s, t) => s + t.dropped, 0)
  console.log(`key to cover: median ${median(turns.map((t) => t.cover))?.toFixed(1)} ms of ${turns.length} turns`)
  console.log(`curl: ${((frames * 1000) / ms).toFixed(1)} frames per second, ${dropped} of ${frames + dropped} frames dropped over ${turns.length} turns`)
  const cpu = turns.reduce((s, t) => s + t.cpu, 0)
  if (cpu > 0) console.log(`processor time of the browser: ${(cpu / frames).toFixed(1)} ms per curl frame shown, ${(cpu / turns.length).toFixed(0)} ms per turn`)
  console.log(`curl canvas multisampled: ${antialias}`)
  await browser?.close()
  await server?.stop()
})

// One curled turn: every display frame is noted while the curl's canvas shows.
function curledTurn(page: Page) {
  return page.evaluate(async () => {
    const c = (window as unknown as { readerController: { next: () => Promise<void> } }).readerController
    const canvas = document.querySelector<HTMLCanvasElement>('canvas.page-curl')!
    const shown: number[] = []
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
    await c.next()
    running = false
    const period = 1000 / 60
    let dropped = 0
    for (let i = 1; i < shown.length; i++) dropped += Math.max(0, Math.round((shown[i] - shown[i - 1]) / period) - 1)
    return { cover, frames: shown.length, ms: shown.length > 1 ? shown[shown.length - 1] - shown[0] : 0, dropped }
  })
}

describe('page curl', () => {
  bench(
    'a curled page turn',
    async () => {
      const before = browserCpuMs()
      const turn = await curledTurn(page)
      const after = browserCpuMs()
      turns.push({ ...turn, cpu: before !== null && after !== null ? after - before : 0 })
      antialias ??= await page.evaluate(
        () => document.querySelector<HTMLCanvasElement>('canvas.page-curl')?.getContext('webgl')?.getContextAttributes()?.antialias,
      )
    },
    { iterations: 12, warmupIterations: 0, time: 0 },
  )
})
