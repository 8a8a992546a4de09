// The library's book looks in headless Chromium over browser mode: 500 books in the 3D look on wooden
// shelves scrolled from top to bottom with the mouse wheel (each frame's interval, the main thread's work
// from the frame's start until the next task may run, and from a trace each frame's processor time on the
// main thread and in rasterizing), and the opening animation from a cover to the reader (its frames and
// the frames it dropped against 60 per second, and its frames' processor time).
//   cd ui && npx vite build --mode e2e --logLevel warn && \
//     TOMELIN_CLI=../build/cli/tomelin-cli npx vitest bench --run --config vitest.e2e.config.ts ../e2e/bookLooks.bench.ts
import type { Browser } from 'playwright-core'
import { afterAll, beforeAll, bench, describe } from 'vitest'
import { describeCosts, describeShown, type FrameCosts, traceFrames } from './frameTrace'
import { launchChromium, serve, type Served, settle } from './harness'

const BOOKS = 500
const SHELVES = 10
const FRAME_MS = 1000 / 60
let served: Served
let browser: Browser
const intervals: number[] = []
const work: number[] = []
const opening: { frames: number; dropped: number; longest: number }[] = []
const scrollCosts: FrameCosts[] = []
const openingCosts: FrameCosts[] = []

const invoke = <T = unknown>(name: string, args: Record<string, unknown> = {}) => served.invoke<T>(name, args)

beforeAll(async () => {
  served = await serve()
  browser = await launchChromium()
  await invoke('goals.set', { pages: 20 })
  await invoke('settings.put', { key: 'auto_sort_version', value: '3' })
  // Every fifth book has a picture of its own; the others wear cloth covers. Page counts vary the depth.
  await invoke('plugin:sql|execute', {
    db: 'sqlite:leafnest.db',
    query: `WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < ${BOOKS})
      INSERT INTO books (id, title, author, format, file_name, file_hash, file_size, stored_path, genre,
                         genre_is_manual, total_pages, added_at, updated_at)
      SELECT 'book-' || i, 'Book of the ' || i || (CASE i % 3 WHEN 0 THEN ' Rivers' WHEN 1 THEN ' Quiet Hills' ELSE ' Long Winters at Sea' END),
             'Writer ' || (i % 97) || ' Example', 'epub', 'book-' || i || '.epub', 'hash-' || i, 1000,
             'books/book-' || i || '.epub', 'Genre ' || (i % ${SHELVES}), 1, 50 + (i * 37) % 900,
             strftime('%Y-%m-%dT%H:%M:%fZ', 'now', '-' || i || ' minutes'), strftime('%Y-%m-%dT%H:%M:%fZ', 'now')
      FROM n`,
    values: [],
  })
}, 300_000)

afterAll(async () => {
  const sorted = (list: number[]) => [...list].sort((a, b) => a - b)
  const pick = (list: number[], q: number) => sorted(list)[Math.min(list.length - 1, Math.floor(list.length * q))]
  const ms = (n: number | undefined) => `${n?.toFixed(1)} ms`
  if (intervals.length)
    console.log(
      `3D look, ${BOOKS} books, scrolling ${intervals.length} frames: interval p50 ${ms(pick(intervals, 0.5))}, ` +
        `p95 ${ms(pick(intervals, 0.95))}, max ${ms(pick(intervals, 1))}, over 17 ms: ${intervals.filter((t) => t > 17).length}; ` +
        `main-thread work p50 ${ms(pick(work, 0.5))}, p95 ${ms(pick(work, 0.95))}, max ${ms(pick(work, 1))}`,
    )
  const joined = (list: FrameCosts[]) => ({
    main: list.flatMap((c) => c.main),
    raster: list.flatMap((c) => c.raster),
    both: list.flatMap((c) => c.both),
  })
  if (scrollCosts.length) console.log(`3D look, scrolling, ${describeCosts(joined(scrollCosts))}`)
  if (scrollCosts.length) console.log(`3D look, scrolling, as the compositor drew it: ${describeShown(scrollCosts.map((c) => c.shown))}`)
  for (const o of opening)
    console.log(`opening animation: ${o.frames} frames, ${o.dropped} dropped at 60 per second, longest ${ms(o.longest)}`)
  if (openingCosts.length) console.log(`opening animation, ${describeCosts(joined(openingCosts))}`)
  for (const c of openingCosts) console.log(`opening animation, as the compositor drew it: ${describeShown([c.shown])}`)
  await browser?.close()
  await served?.stop()
})

async function scrollAndOpen() {
  const context = await browser.newContext({ viewport: { width: 1100, height: 760 } })
  const page = await context.newPage()
  await page.goto(served.url)
  await page.locator('.shelf .book-card').first().waitFor({ timeout: 60_000 })
  await page.mouse.move(550, 400)
  await page.evaluate(() => {
    const w = window as unknown as { frames: [number, number][]; recording: boolean }
    w.frames = []
    w.recording = true
    const frame = (t: number) => {
      if (!w.recording) return
      const start = performance.now()
      const channel = new MessageChannel()
      channel.port1.onmessage = () => w.frames.push([t, performance.now() - start])
      channel.port2.postMessage(0)
      requestAnimationFrame(frame)
    }
    requestAnimationFrame(frame)
  })
  const bottom = () => page.evaluate(() => window.scrollY + window.innerHeight >= document.documentElement.scrollHeight - 2)
  scrollCosts.push(
    await traceFrames(browser, page, async () => {
      while (!(await bottom())) await page.mouse.wheel(0, 400)
    }),
  )
  const frames = await page.evaluate(() => {
    const w = window as unknown as { frames: [number, number][]; recording: boolean }
    w.recording = false
    return w.frames
  })
  for (let i = 1; i < frames.length; i++) {
    intervals.push(frames[i][0] - frames[i - 1][0])
    work.push(frames[i][1])
  }

  // Opening: the frames of the animation's 1,400 ms timeline from the click.
  await page.evaluate(() => window.scrollTo(0, 0))
  // The shelves draw the rows of the top in the next frames and drop those of the bottom.
  await page.evaluate(() => new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done))))
  await settle(page)
  const cover = page.locator('.shelf .book-cover-button').first()
  await cover.scrollIntoViewIfNeeded()
  await page.evaluate(() => {
    const w = window as unknown as { openFrames: number[] }
    w.openFrames = []
    const frame = (t: number) => {
      const started = document.querySelector('.opening-overlay') !== null
      if (started) w.openFrames.push(t)
      if (!started || t - w.openFrames[0] < 1400) requestAnimationFrame(frame)
    }
    requestAnimationFrame(frame)
  })
  openingCosts.push(
    await traceFrames(browser, page, async () => {
      await cover.click()
      await page.waitForFunction(
        () => {
          const f = (window as unknown as { openFrames: number[] }).openFrames
          return f.length > 2 && f[f.length - 1] - f[0] >= 1400
        },
        null,
        { timeout: 30_000 },
      )
    }),
  )
  const times = await page.evaluate(() => (window as unknown as { openFrames: number[] }).openFrames)
  let dropped = 0
  let longest = 0
  for (let i = 1; i < times.length; i++) {
    const gap = times[i] - times[i - 1]
    longest = Math.max(longest, gap)
    dropped += Math.max(0, Math.round(gap / FRAME_MS) - 1)
  }
  opening.push({ frames: times.length, dropped, longest })
  await context.close()
}

describe(`the library with ${BOOKS} books in the 3D look`, () => {
  bench('scrolled from top to bottom, then a book opened', scrollAndOpen, { iterations: 3, warmupIterations: 0, time: 0 })
})
