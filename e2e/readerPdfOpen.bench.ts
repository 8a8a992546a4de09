// Time from opening a 300-page PDF (with a contents entry every ten pages) to its first page, in headless
// Chromium over browser mode: to the reader screen's "ready" and to the first page drawn on its canvas,
// for the first PDF a window opens and for a later one (the same book opened again in that window).
//   cd ui && npx vitest bench --run --config vitest.e2e.config.ts ../e2e/readerPdfOpen.bench.ts
import { afterAll, beforeAll, bench, describe } from 'vitest'
import type { Browser } from 'playwright-core'
import { pageFrame } from './pageCompare'
import { longPdf } from './pdfFiles'
import { addBook, buildReaderUi, launch, openReader, type Server, startServer } from './readerHarness'

let server: Server
let browser: Browser
let bookId = ''
// From the reader screen's start, as when a book is opened in the running program.
const times: Record<string, number[]> = { 'first ready': [], 'first drawn': [], 'later ready': [], 'later drawn': [] }

beforeAll(async () => {
  server = await startServer(buildReaderUi())
  browser = await launch()
  bookId = await addBook(server, { title: 'Three Hundred Pages', format: 'pdf', bytes: longPdf(300) })
}, 300_000)

afterAll(async () => {
  const report = (what: string, times: number[]) => {
    const sorted = [...times].sort((a, b) => a - b)
    console.log(`${what}: median ${sorted[sorted.length >> 1]} ms of ${sorted.join(', ')}`)
  }
  for (const [what, list] of Object.entries(times)) report(`300-page PDF, ${what} (from the reader screen's start)`, list)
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
