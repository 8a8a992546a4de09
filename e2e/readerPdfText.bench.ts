// The text view of a 300-page PDF built, in headless Chromium over browser mode: the whole opening in the
// text view (from the reader screen's start to its first page), and inside it each step: opening the file,
// reading every page's text items from the PDF renderer, the core's layout (request, build and answer),
// opening the engine's view and showing the first screen; with the sizes of what goes to and from the core.
// Two books: one whose lines are all full (the layout makes one paragraph of each chapter, the hardest
// case for the engine's layout of a chapter) and one set in paragraphs like a printed book.
//   cd ui && npx vite build --mode e2e --logLevel warn && \
//     TOMELIN_CLI=../build/cli/tomelin-cli npx vitest bench --run --config vitest.e2e.config.ts ../e2e/readerPdfText.bench.ts
import { afterAll, beforeAll, bench, describe } from 'vitest'
import type { Browser } from 'playwright-core'
import { bookPdf, longPdf } from './pdfFiles'
import { addBook, buildReaderUi, launch, type Server, startServer } from './readerHarness'

let server: Server
let browser: Browser
// The opening's steps as the reader measures them (User Timing), in the order they run.
const STEPS: Record<string, string> = {
  'open-file': 'opening the file',
  'pdf-text-read': 'reading the text items',
  'pdf-text-layout': 'laying out in the core',
  'open-view': 'opening the view',
  'open-screen': 'showing the first screen',
}
const BOOKS = { 'lines all full': () => longPdf(300), 'in paragraphs': () => bookPdf(300) }
type Book = keyof typeof BOOKS
const ids = {} as Record<Book, string>
const times = {} as Record<Book, Record<string, number[]>>
const sizes = {} as Record<Book, Record<string, number>>

beforeAll(async () => {
  server = await startServer(buildReaderUi())
  browser = await launch()
  for (const [book, pdf] of Object.entries(BOOKS) as [Book, () => Buffer][]) {
    ids[book] = await addBook(server, { title: `Three Hundred Pages, ${book}`, format: 'pdf', bytes: pdf() })
    times[book] = { 'opening in the text view': [], ...Object.fromEntries(Object.values(STEPS).map((s) => [s, []])) }
    sizes[book] = {}
  }
  const settings = await server.invoke<Record<string, unknown> | null>('reader.settings')
  await server.invoke('reader.saveSettings', { text: JSON.stringify({ ...(settings ?? {}), pdfView: 'text' }) })
}, 300_000)

afterAll(async () => {
  for (const book of Object.keys(BOOKS) as Book[]) {
    for (const [what, list] of Object.entries(times[book])) {
      const sorted = [...list].sort((a, b) => a - b)
      console.log(`300-page PDF ${book}, ${what}: median ${sorted[sorted.length >> 1]} ms of ${sorted.join(', ')}`)
    }
    for (const [what, bytes] of Object.entries(sizes[book])) console.log(`300-page PDF ${book}, ${what}: ${(bytes / 1024).toFixed(0)} KiB`)
  }
  await browser?.close()
  await server?.stop()
})

async function openInTextView(book: Book) {
  // A new page is a new run of the program: nothing of an earlier build is kept. The window's own copy
  // of the settings already asks for the text view, as after an earlier run.
  const page = await browser.newPage({ viewport: { width: 1100, height: 760 } })
  await page.addInitScript(() => localStorage.setItem('leafnest.readerSettings', JSON.stringify({ pdfView: 'text' })))
  const requests: number[] = []
  const answers: Promise<number>[] = []
  page.on('request', (r) => {
    if (r.url().endsWith('/invoke') && (r.postData() ?? '').includes('"reader.pdfTextLayout"')) requests.push(r.postData()!.length)
  })
  page.on('response', (r) => {
    if (r.url().endsWith('/invoke') && (r.request().postData() ?? '').includes('"reader.pdfTextLayout"'))
      answers.push(r.body().then((b) => b.length))
  })
  // A busy machine can take longer than the usual opening's wait.
  await page.goto(`${server.url}/testbed/reader.html?token=${server.token}&book=${ids[book]}`)
  await page.waitForSelector('body[data-reader-ready="1"]', { timeout: 300_000 })
  times[book]['opening in the text view'].push(Number(await page.getAttribute('body', 'data-open-ms')))
  const measured = await page.evaluate(() =>
    Object.fromEntries(performance.getEntriesByType('measure').map((m) => [m.name, Math.round(m.duration)])),
  )
  for (const [name, what] of Object.entries(STEPS)) times[book][what].push(measured[name])
  sizes[book]['items sent to the core'] = requests[0]
  sizes[book]['build answered'] = (await Promise.all(answers))[0]
  await page.close()
}

describe('300-page PDF', () => {
  for (const book of Object.keys(BOOKS) as Book[])
    bench(`text view built, ${book}`, () => openInTextView(book), { iterations: 5, warmupIterations: 1, time: 0 })
})
