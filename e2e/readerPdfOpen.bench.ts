// Time from opening a 300-page PDF (with a contents entry every ten pages) to its first page, in headless
// Chromium over browser mode: to the reader screen's "ready" and to the first page drawn on its canvas,
// for the first PDF a window opens and for a later one (the same book opened again in that window); and,
// in the program's own page, from the click on the book's cover in the library (drawn a moment before,
// as a reader takes a moment to choose) to the page number shown and to the first page drawn.
//   cd ui && npx vite build --mode e2e --logLevel warn && \
//     TOMELIN_CLI=../build/cli/tomelin-cli npx vitest bench --run --config vitest.e2e.config.ts ../e2e/readerPdfOpen.bench.ts
import { afterAll, beforeAll, bench, describe } from 'vitest'
import type { Browser } from 'playwright-core'
import { pageFrame } from './pageCompare'
import { longPdf } from './pdfFiles'
import { addBook, buildReaderUi, launch, openReader, type Server, startServer } from './readerHarness'

let server: Server
let browser: Browser
let bookId = ''
// From the reader screen's start, as when a book is opened in the running program.
const times: Record<string, number[]> = {
  'first ready': [],
  'first drawn': [],
  'later ready': [],
  'later drawn': [],
  'from the library, shown': [],
  'from the library, drawn': [],
}
// How long the library stays on show before the reader clicks a book.
const CHOOSING_MS = 1500

beforeAll(async () => {
  server = await startServer(buildReaderUi())
  browser = await launch()
  bookId = await addBook(server, { title: 'Three Hundred Pages', format: 'pdf', bytes: longPdf(300) })
  await server.invoke('goals.set', { pages: 20 }) // no welcome dialog over the library
}, 300_000)

afterAll(async () => {
  const report = (what: string, times: number[]) => {
    const sorted = [...times].sort((a, b) => a - b)
    console.log(`${what}: median ${sorted[sorted.length >> 1]} ms of ${sorted.join(', ')}`)
  }
  for (const [what, list] of Object.entries(times))
    report(`300-page PDF, ${what} (from ${what.startsWith('from') ? 'the click' : "the reader screen's start"})`, list)
  await browser?.close()
  await server?.stop()
})

describe('300-page PDF', () => {
  bench(
    'opening to the first page',
    async () => {
      const page = await browser.newPage({ viewport: { width: 1100, height: 760 } })
      for (const [kind, opening] of [['first', 1], ['later', 2]] as const) {
        if (opening > 1) {
          await page.click('.reader-back')
          await page.click('#reopen')
        }
        await openReader(page, server, bookId, opening)
        const frame = await pageFrame(page)
        const at = await frame.evaluate(() => performance.timeOrigin + performance.now())
        const start = await page.evaluate(
          () => performance.timeOrigin + Number(document.body.dataset.readyMs) - Number(document.body.dataset.openMs),
        )
        times[`${kind} ready`].push(Number(await page.getAttribute('body', 'data-open-ms')))
        times[`${kind} drawn`].push(Math.round(at - start))
      }
      await page.close()
    },
    { iterations: 5, warmupIterations: 1, time: 0 },
  )
})

describe('300-page PDF in the program', () => {
  bench(
    'first PDF of a window, opened from the library',
    async () => {
      const context = await browser.newContext({ viewport: { width: 1100, height: 760 } })
      // Every frame notes (on the shared clock) when it shows the drawn page's text layer; the page notes
      // the click and the page number.
      await context.addInitScript(() => {
        const w = window as unknown as { clickedAt?: number; shownAt?: number; drawnAt?: number }
        const now = () => performance.timeOrigin + performance.now()
        addEventListener('pointerdown', () => (w.clickedAt ??= now()), true)
        new MutationObserver((_, observer) => {
          if (!w.shownAt && /Page 1 of \d+/.test(document.querySelector('.reader-page-number')?.textContent ?? '')) w.shownAt = now()
          if (!w.drawnAt && document.querySelector('.textLayer .endOfContent')) w.drawnAt = now()
          if (w.drawnAt && (w.shownAt || window !== top)) observer.disconnect()
        }).observe(document, { childList: true, subtree: true, characterData: true })
      })
      const page = await context.newPage()
      await page.goto(`${server.url}/?token=${server.token}`)
      const cover = page.locator(`.book-card[data-book-id="${bookId}"] .book-cover-button`)
      await cover.waitFor()
      await page.waitForTimeout(CHOOSING_MS)
      await cover.click()
      await page.waitForFunction(() => !!(window as unknown as { shownAt?: number }).shownAt, null, { timeout: 60_000 })
      const frame = await pageFrame(page)
      const drawnAt = await frame.evaluate(() => (window as unknown as { drawnAt?: number }).drawnAt ?? 0)
      const { clickedAt, shownAt } = await page.evaluate(() => {
        const w = window as unknown as { clickedAt: number; shownAt: number }
        return { clickedAt: w.clickedAt, shownAt: w.shownAt }
      })
      times['from the library, shown'].push(Math.round(shownAt - clickedAt))
      times['from the library, drawn'].push(Math.round(drawnAt - clickedAt))
      await context.close()
    },
    { iterations: 5, warmupIterations: 0, time: 0 },
  )
})
