// The text view of a 300-page PDF built, in headless Chromium over browser mode: the whole opening in the
// text view (from the reader screen's start to its first page), and inside it each step: opening the file,
// reading every page's text items from the PDF renderer, the core's layout (request, build and answer),
// opening the engine's view and showing the first screen; with the sizes of what goes to and from the core.
//   cd ui && npx vite build --mode e2e --logLevel warn && \
//     TOMELIN_CLI=../build/cli/tomelin-cli npx vitest bench --run --config vitest.e2e.config.ts ../e2e/readerPdfText.bench.ts
import { afterAll, beforeAll, bench, describe } from 'vitest'
import type { Browser } from 'playwright-core'
import { longPdf } from './pdfFiles'
import { addBook, buildReaderUi, launch, type Server, startServer } from './readerHarness'

let server: Server
let browser: Browser
let bookId = ''
// The opening's steps as the reader measures them (User Timing), in the order they run.
const STEPS: Record<string, string> = {
  'open-file': 'opening the file',
  'pdf-text-read': 'reading the text items',
  'pdf-text-layout': 'laying out in the core',
  'open-view': 'opening the view',
  'open-screen': 'showing the first screen',
}
const times: Record<string, number[]> = { 'opening in the text view': [], ...Object.fromEntries(Object.values(STEPS).map((s) => [s, []])) }
const sizes: Record<string, number> = {}

beforeAll(async () => {
  server = await startServer(buildReaderUi())
  browser = await launch()
  bookId = await addBook(server, { title: 'Three Hundred Pages', format: 'pdf', bytes: longPdf(300) })
  const settings = await server.invoke<Record<string, unknown> | null>('reader.settings')
  await server.invoke('reader.saveSettings', { text: JSON.stringify({ ...(settings ?? {}), pdfView: 'text' }) })
}, 300_000)

afterAll(async () => {
  for (const [what, list] of Object.entries(times)) {
    const sorted = [...list].sort((a, b) => a - b)
    console.log(`300-page PDF, ${what}: median ${sorted[sorted.length >> 1]} ms of ${sorted.join(', ')}`)
  }
  for (const [what, bytes] of Object.entries(sizes)) console.log(`300-page PDF, ${what}: ${(bytes / 1024).toFixed(0)} KiB`)
  await browser?.close()
  await server?.stop()
})

describe('300-page PDF', () => {
  bench(
    'text view built',
    async () => {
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
      await page.goto(`${server.url}/testbed/reader.html?token=${server.token}&book=${bookId}`)
      await page.waitForSelector('body[data-reader-ready="1"]', { timeout: 300_000 })
      times['opening in the text view'].push(Number(await page.getAttribute('body', 'data-open-ms')))
      const measured = await page.evaluate(() =>
        Object.fromEntries(performance.getEntriesByType('measure').map((m) => [m.name, Math.round(m.duration)])),
      )
      for (const [name, what] of Object.entries(STEPS)) times[what].push(measured[name])
      sizes['items sent to the core'] = requests[0]
      sizes['build answered'] = (await Promise.all(answers))[0]
      await page.close()
    },
    { iterations: 5, warmupIterations: 1, time: 0 },
  )
})
