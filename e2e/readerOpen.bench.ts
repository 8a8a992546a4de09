// Time from opening a 5 MB EPUB to its first shown page, in headless Chromium over browser mode: the
// first opening counts every section; later openings reuse the stored counts. The rendering engine alone
// on the same book (testbed/foliate.html) is the yardstick: the reader aims at no more than twice its time.
//   cd ui && npx vitest bench --run --config vitest.e2e.config.ts ../e2e/readerOpen.bench.ts
import { afterAll, beforeAll, bench, describe } from 'vitest'
import type { Browser } from 'playwright-core'
import { epub, proseChapters } from './readerBooks'
import { addBook, buildReaderUi, launch, openReader, type Server, startServer } from './readerHarness'

let server: Server
let browser: Browser
let bytes: Buffer
let reopenId = ''
// Inside the page, to the first shown page: from the reader screen's start (as when a book is opened in
// the running program) and from the page's own start (loading the program's files included). The bench's
// own times add the browser's new tab.
const fromScreen: Record<string, number[]> = { first: [], later: [], engine: [] }
const fromPage: Record<string, number[]> = { first: [], later: [], engine: [] }
const numbered: Record<string, number[]> = { first: [], later: [] }

beforeAll(async () => {
  server = await startServer(buildReaderUi())
  browser = await launch()
  bytes = epub('Five Megabytes', proseChapters(50, 100_000))
  reopenId = await addBook(server, { title: 'Five Megabytes', format: 'epub', bytes })
  const page = await browser.newPage({ viewport: { width: 1100, height: 760 } })
  await openReader(page, server, reopenId) // stores the counts
  await page.close()
}, 300_000)

afterAll(async () => {
  const report = (what: string, times: number[]) => {
    const sorted = [...times].sort((a, b) => a - b)
    console.log(`${what}: median ${sorted[sorted.length >> 1]} ms of ${sorted.join(', ')}`)
  }
  for (const kind of ['first', 'later']) {
    report(`${kind} opening, reader screen start to first shown page`, fromScreen[kind])
    report(`${kind} opening, page start to first shown page`, fromPage[kind])
    report(`${kind} opening, page start to its page number (at most)`, numbered[kind])
  }
  report('the engine alone, start of the opening to first shown page', fromScreen.engine)
  report('the engine alone, page start to first shown page', fromPage.engine)
  await browser?.close()
  await server?.stop()
})

async function openOnce(bookId: string, kind: 'first' | 'later') {
  const page = await browser.newPage({ viewport: { width: 1100, height: 760 } })
  await openReader(page, server, bookId)
  // A first opening shows its first screen before the book is counted; its page number comes after.
  numbered[kind].push(Math.round(await page.evaluate(() => performance.now())))
  fromScreen[kind].push(Number(await page.getAttribute('body', 'data-open-ms')))
  fromPage[kind].push(Number(await page.getAttribute('body', 'data-ready-ms')))
  await page.close()
}

describe(`5 MB EPUB`, () => {
  bench(
    'first opening (counting every section)',
    async () => {
      const id = await addBook(server, { title: 'Five Megabytes', format: 'epub', bytes })
      await openOnce(id, 'first')
    },
    { iterations: 3, warmupIterations: 0, time: 0 },
  )
  bench('later opening (stored counts)', () => openOnce(reopenId, 'later'), { iterations: 5, warmupIterations: 1, time: 0 })
  bench(
    'the engine alone',
    async () => {
      const page = await browser.newPage({ viewport: { width: 1100, height: 760 } })
      await page.goto(`${server.url}/testbed/foliate.html?token=${server.token}&book=${reopenId}`)
      await page.waitForSelector('body[data-reader-ready="1"]', { timeout: 60_000 })
      fromScreen.engine.push(Number(await page.getAttribute('body', 'data-open-ms')))
      fromPage.engine.push(Number(await page.getAttribute('body', 'data-ready-ms')))
      await page.close()
    },
    { iterations: 5, warmupIterations: 1, time: 0 },
  )
})
