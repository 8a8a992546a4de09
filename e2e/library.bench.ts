// The library page with 5,000 books on 20 shelves, in headless Chromium over browser mode: the time from
// navigation to the first shelf drawn, the number of elements in the page, and the frames while the page
// is scrolled from top to bottom with the mouse wheel (each frame's interval, the main thread's work from
// the frame's start until the next task may run, and from a trace each frame's processor time on the main
// thread and in rasterizing, which a loaded machine does not inflate as it does intervals).
//   cd ui && npx vite build --mode e2e --logLevel warn && \
//     TOMELIN_CLI=../build/cli/tomelin-cli npx vitest bench --run --config vitest.e2e.config.ts ../e2e/library.bench.ts
import type { Browser } from 'playwright-core'
import { afterAll, beforeAll, bench, describe } from 'vitest'
import { describeCosts, describeShown, type FrameCosts, traceFrames } from './frameTrace'
import { launchChromium, serve, type Served } from './harness'

const BOOKS = 5000
const SHELVES = 20
let served: Served
let browser: Browser
const drawn: number[] = []
// The page's own share: from the view's answer to the drawn frame.
const drawing: number[] = []
const elements: number[] = []
const intervals: number[] = []
const work: number[] = []
let costs: FrameCosts | null = null

const invoke = <T = unknown>(name: string, args: Record<string, unknown> = {}) => served.invoke<T>(name, args)

beforeAll(async () => {
  served = await serve()
  browser = await launchChromium()
  await invoke('goals.set', { pages: 20 })
  await invoke('settings.put', { key: 'auto_sort_version', value: '3' })
  // One statement writes the whole library: titles and authors vary, the genres spread the books over
  // the shelves, and a few books have been read.
  await invoke('plugin:sql|execute', {
    db: 'sqlite:leafnest.db',
    query: `WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < ${BOOKS})
      INSERT INTO books (id, title, author, format, file_name, file_hash, file_size, stored_path, genre,
                         genre_is_manual, total_pages, added_at, updated_at)
      SELECT 'book-' || i, 'Book of the ' || i || (CASE i % 3 WHEN 0 THEN ' Rivers' WHEN 1 THEN ' Quiet Hills' ELSE ' Long Winters at Sea' END),
             'Writer ' || (i % 97) || ' Example', 'epub', 'book-' || i || '.epub', 'hash-' || i, 1000,
             'books/book-' || i || '.epub', 'Genre ' || (i % ${SHELVES}), 1, 100 + i % 400,
             strftime('%Y-%m-%dT%H:%M:%fZ', 'now', '-' || i || ' minutes'), strftime('%Y-%m-%dT%H:%M:%fZ', 'now')
      FROM n`,
    values: [],
  })
  await loadOnce() // the core's first opening of the database is not part of a start
}, 300_000)

afterAll(async () => {
  const sorted = (list: number[]) => [...list].sort((a, b) => a - b)
  const pick = (list: number[], q: number) => sorted(list)[Math.min(list.length - 1, Math.floor(list.length * q))]
  const ms = (n: number | undefined) => `${n?.toFixed(1)} ms`
  console.log(`drawn: median ${ms(pick(drawn, 0.5))} of ${sorted(drawn).map((t) => t.toFixed(0)).join(', ')}`)
  console.log(`from the last answer to drawn: median ${ms(pick(drawing, 0.5))}`)
  console.log(`elements in the page: ${elements.join(', ')}`)
  if (intervals.length) {
    console.log(
      `scrolling, ${intervals.length} frames: interval p50 ${ms(pick(intervals, 0.5))}, p95 ${ms(pick(intervals, 0.95))}, ` +
        `max ${ms(pick(intervals, 1))}, over 17 ms: ${intervals.filter((t) => t > 17).length}; ` +
        `main-thread work p50 ${ms(pick(work, 0.5))}, p95 ${ms(pick(work, 0.95))}, max ${ms(pick(work, 1))}`,
    )
  }
  if (costs) console.log(`scrolling, ${describeCosts(costs)}`)
  if (costs) console.log(`scrolling, as the compositor drew it: ${describeShown([costs.shown])}`)
  await browser?.close()
  await served?.stop()
})

// Milliseconds from the navigation's start to the frame after the first shelf's first card appeared.
async function loadOnce(scroll = false): Promise<number> {
  const context = await browser.newContext({ viewport: { width: 1100, height: 760 } })
  await context.addInitScript(() => {
    const w = window as unknown as { drawnAt?: number }
    const observer = new MutationObserver(() => {
      if (w.drawnAt !== undefined || !document.querySelector('.shelf .book-card')) return
      observer.disconnect()
      requestAnimationFrame(() => (w.drawnAt = performance.now()))
    })
    observer.observe(document, { childList: true, subtree: true })
  })
  const page = await context.newPage()
  await page.goto(served.url)
  await page.waitForFunction(() => (window as unknown as { drawnAt?: number }).drawnAt !== undefined, null, {
    timeout: 60_000,
  })
  const ms = await page.evaluate(() => (window as unknown as { drawnAt: number }).drawnAt)
  // The last answer before the drawn frame: the library's view.
  const answered = await page.evaluate((at) => {
    const ends = performance
      .getEntriesByType('resource')
      .filter((e) => e.name.endsWith('/invoke'))
      .map((e) => (e as PerformanceResourceTiming).responseEnd)
      .filter((end) => end <= at)
    return Math.max(0, ...ends)
  }, ms)
  drawing.push(ms - answered)
  if (scroll) {
    elements.push(await page.evaluate(() => document.getElementsByTagName('*').length))
    await page.mouse.move(550, 400)
    await page.evaluate(() => {
      const w = window as unknown as { frames: [number, number][] }
      w.frames = []
      const frame = (t: number) => {
        const start = performance.now()
        const channel = new MessageChannel()
        channel.port1.onmessage = () => w.frames.push([t, performance.now() - start])
        channel.port2.postMessage(0)
        requestAnimationFrame(frame)
      }
      requestAnimationFrame(frame)
    })
    const bottom = () => page.evaluate(() => window.scrollY + window.innerHeight >= document.documentElement.scrollHeight - 2)
    costs = await traceFrames(browser, page, async () => {
      while (!(await bottom())) await page.mouse.wheel(0, 400)
    })
    const frames = await page.evaluate(() => (window as unknown as { frames: [number, number][] }).frames)
    for (let i = 1; i < frames.length; i++) {
      intervals.push(frames[i][0] - frames[i - 1][0])
      work.push(frames[i][1])
    }
  }
  await context.close()
  return ms
}

describe(`the library with ${BOOKS} books`, () => {
  bench(
    'drawn, then scrolled from top to bottom',
    async () => {
      drawn.push(await loadOnce(drawn.length === 0))
    },
    { iterations: 5, warmupIterations: 0, time: 0 },
  )
})
