// A 5 MB EPUB with 10,000 highlights in headless Chromium over browser mode: drawing a shown document's
// highlights (User Timing "highlights-draw"), a page turn from its start to the next frame with every
// highlight drawn, and search inside the book: the first results and a page turn while it runs.
//   cd ui && npx vitest bench --run --config vitest.e2e.config.ts ../e2e/highlights.bench.ts
import { afterAll, beforeAll, bench, describe } from 'vitest'
import type { Browser, Page } from 'playwright-core'
import { epub, proseChapters } from './readerBooks'
import { addBook, buildReaderUi, launch, openReader, type Server, startServer } from './readerHarness'

let server: Server
let browser: Browser
let page: Page
let bookId = ''
const draws: { ms: number; highlights: number }[] = []
const turns: number[] = []
const plainTurns: number[] = []
const searches: number[] = []
const turnsWhileSearching: number[] = []

const HIGHLIGHTS = 10_000
const TYPING_PAUSE_MS = 200

beforeAll(async () => {
  server = await startServer(buildReaderUi())
  browser = await launch()
  bookId = await addBook(server, { title: 'Five Megabytes', format: 'epub', bytes: epub('Five Megabytes', proseChapters(50, 100_000)) })
  page = await browser.newPage({ viewport: { width: 1100, height: 760 } })
  await openReader(page, server, bookId) // stores the counts
  const total = await page.evaluate(() => (window as unknown as { readerController: { layout: { totalChars: number } } }).readerController.layout.totalChars)
  const tag = await page.evaluate(() => (window as unknown as { readerController: { positionTag: string } }).readerController.positionTag)
  const colors = ['red', 'orange', 'yellow', 'green', 'blue', 'indigo', 'violet', 'pink']
  const every = Math.floor(total / HIGHLIGHTS)
  const steps = Array.from({ length: HIGHLIGHTS }, (_, i) => {
    const start = i * every
    return { op: 'create', anchor: `${tag}o${start}-${start + Math.min(120, every - 5)}`, color: colors[i % 8], text: 'passage', page: 1 + Math.floor(start / 1500), sortKey: start }
  })
  // The yardstick: the same turns before the book has any highlight.
  for (let i = 0; i < 10; i++) plainTurns.push(await timeTurn())
  await server.invoke('highlights.change', { bookId, steps })
  await page.reload()
  await openReader(page, server, bookId)
  await page.waitForFunction(() => performance.getEntriesByName('highlights-draw').some((m) => ((m as PerformanceMeasure).detail as { highlights: number }).highlights > 0))
}, 600_000)

afterAll(async () => {
  const report = (what: string, times: number[]) => {
    const sorted = [...times].sort((a, b) => a - b)
    console.log(`${what}: median ${sorted[sorted.length >> 1]?.toFixed(1)} ms, worst ${sorted.at(-1)?.toFixed(1)} ms of ${sorted.length}`)
  }
  const drawn = draws.filter((d) => d.highlights > 0)
  report(`drawing a shown document's highlights (${drawn.map((d) => d.highlights).join(', ')} highlights)`, drawn.map((d) => d.ms))
  report('page turn to the next frame, no highlights', plainTurns)
  report(`page turn to the next frame, ${HIGHLIGHTS} highlights in the book`, turns)
  report(`search "barley": typing pause (${TYPING_PAUSE_MS} ms) left out, to the first results`, searches)
  report('page turn to the next frame while a search runs', turnsWhileSearching)
  await browser?.close()
  await server?.stop()
})

async function collectDraws() {
  const measured = await page.evaluate(() => {
    const out = performance.getEntriesByName('highlights-draw').map((m) => ({
      ms: m.duration,
      highlights: ((m as PerformanceMeasure).detail as { highlights: number }).highlights,
    }))
    performance.clearMeasures('highlights-draw')
    return out
  })
  draws.push(...measured)
}

// One page turn, from its start to the frame after the engine reports the new page.
function timeTurn(): Promise<number> {
  return page.evaluate(async () => {
    const c = (window as unknown as { readerController: { next: () => Promise<void> } }).readerController
    const start = performance.now()
    await c.next()
    await new Promise((r) => requestAnimationFrame(() => r(null)))
    return performance.now() - start
  })
}

describe(`${HIGHLIGHTS} highlights in a 5 MB EPUB`, () => {
  bench(
    'page turns',
    async () => {
      for (let i = 0; i < 10; i++) turns.push(await timeTurn())
      await collectDraws()
    },
    { iterations: 3, warmupIterations: 1, time: 0 },
  )
  bench(
    'a jump into another part of the book (its highlights drawn on arrival)',
    async () => {
      await page.evaluate(async () => {
        const c = (window as unknown as { readerController: { goToPage: (n: number) => Promise<void>; totalPages: number } }).readerController
        await c.goToPage(1 + Math.floor(Math.random() * c.totalPages))
      })
      await collectDraws()
    },
    { iterations: 5, warmupIterations: 0, time: 0 },
  )
  bench(
    'search inside the book',
    async () => {
      await page.keyboard.press('Escape')
      await page.keyboard.press('Control+f')
      const field = page.locator('input[aria-label="Search in this book"]')
      await field.fill('')
      const word = ['barley', 'mills', 'rye'][searches.length % 3]
      const start = Date.now()
      await field.fill(word)
      const turning = timeTurn()
      await page.waitForFunction(() => /\d+ match/.test(document.querySelector('.reader-search-status')?.textContent ?? ''), null, { timeout: 60_000 })
      searches.push(Date.now() - start - TYPING_PAUSE_MS)
      turnsWhileSearching.push(await turning)
      await page.waitForFunction(() => !/…$/.test(document.querySelector('.reader-search-status')?.textContent ?? ''), null, { timeout: 300_000 })
    },
    { iterations: 3, warmupIterations: 0, time: 0 },
  )
})
