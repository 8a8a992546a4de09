// Read aloud in headless Chromium over browser mode: the time from pressing "Read this page aloud" to the
// first spoken word lit (the player starts the clip and lights its first word in the same moment), for a
// page of prose. The first press includes loading the voice; the aim is 300 ms or less.
//   cd ui && npx vitest bench --run --config vitest.e2e.config.ts ../e2e/readAloud.bench.ts
import { afterAll, beforeAll, bench, describe } from 'vitest'
import type { Browser, Page } from 'playwright-core'
import { epub, proseChapters } from './readerBooks'
import { addBook, buildReaderUi, launch, openReader, type Server, startServer } from './readerHarness'

let server: Server
let browser: Browser
let page: Page
const times: number[] = []

beforeAll(async () => {
  server = await startServer(buildReaderUi())
  browser = await launch()
  const id = await addBook(server, { title: 'Spoken Prose', format: 'epub', bytes: epub('Spoken Prose', proseChapters(2, 20_000)) })
  page = await browser.newPage({ viewport: { width: 1100, height: 760 } })
  await openReader(page, server, id)
  await page.click('button[aria-label="Reading pace: pacer, RSVP and read aloud"]')
  await page.click('[role="tab"]:has-text("Listen")')
}, 300_000)

afterAll(async () => {
  const sorted = [...times].sort((a, b) => a - b)
  console.log(`press to first lit word: first ${times[0]} ms, median ${sorted[sorted.length >> 1]} ms of ${times.join(', ')}`)
  await browser?.close()
  await server?.stop()
})

// Presses play inside the page and waits there for the first light, so the bench's own round trips do
// not count.
async function firstWordMs(): Promise<number> {
  return page.evaluate(
    () =>
      new Promise<number>((done) => {
        const c = (window as unknown as { readerController: { shownDocs: Map<Document, number> } }).readerController
        const lit = () =>
          [...c.shownDocs.keys()].some((d) => {
            const h = (d.defaultView as unknown as { CSS: { highlights?: Map<string, Set<Range>> } }).CSS.highlights
            return !!h?.get('ln-pacer')?.size
          })
        const button = [...document.querySelectorAll('button')].find((b) => b.textContent?.includes('Read this page aloud'))!
        const start = performance.now()
        button.click()
        const look = () => (lit() ? done(Math.round(performance.now() - start)) : requestAnimationFrame(look))
        look()
      }),
  )
}

describe('read aloud', () => {
  bench(
    'press to first spoken word',
    async () => {
      times.push(await firstWordMs())
      await page.click('.pace-tab button:has-text("Stop")')
    },
    { iterations: 8, warmupIterations: 0, time: 0 },
  )
})
