// Time from navigation to the library drawn (its shelves with their books), against a bare page served the
// same way, in headless Chromium over browser mode. Each load gets a fresh browser context, so nothing is
// cached, as when the program starts.
//   cd ui && npx vite build --mode e2e --logLevel warn && \
//     TOMELIN_CLI=../build/cli/tomelin-cli npx vitest bench --run --config vitest.e2e.config.ts ../e2e/startup.bench.ts
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import { afterAll, beforeAll, bench, describe } from 'vitest'
import type { Browser } from 'playwright-core'
import { launchChromium, serve, type Served } from './harness'

const BOOKS = 40
let served: Served
let browser: Browser
const times: Record<string, number[]> = { library: [], bare: [] }

const invoke = <T = unknown>(name: string, args: Record<string, unknown> = {}) => served.invoke<T>(name, args)

beforeAll(async () => {
  served = await serve()
  browser = await launchChromium()
  // A library as a reader has it: a daily goal, books on a few shelves, sorted once.
  const folder = mkdtempSync(join(tmpdir(), 'tomelin-startup-books-'))
  const paths: string[] = []
  for (let i = 0; i < BOOKS; i++) {
    const path = join(folder, `Book ${i + 1}.txt`)
    writeFileSync(path, `Title: Book ${i + 1}\nAuthor: Writer ${i % 7}\n\n` + 'The river ran past the mill. '.repeat(400))
    paths.push(path)
  }
  await invoke('goals.set', { pages: 20 })
  await invoke('library.import', { paths })
  await invoke('genres.sortLibrary')
  rmSync(folder, { recursive: true, force: true })
  await loadOnce('library') // the core's first opening of the database is not part of a start
}, 300_000)

afterAll(async () => {
  for (const [what, list] of Object.entries(times)) {
    const sorted = [...list].sort((a, b) => a - b)
    console.log(`${what}: median ${sorted[sorted.length >> 1]?.toFixed(0)} ms of ${sorted.map((t) => t.toFixed(0)).join(', ')}`)
  }
  const median = (list: number[]) => [...list].sort((a, b) => a - b)[list.length >> 1]
  if (times.library.length && times.bare.length)
    console.log(`library / bare page: ${(median(times.library) / median(times.bare)).toFixed(2)}×`)
  await browser?.close()
  await served?.stop()
})

// Milliseconds from the navigation's start to the frame after the awaited element first appeared.
async function loadOnce(kind: 'library' | 'bare'): Promise<number> {
  const context = await browser.newContext({ viewport: { width: 1100, height: 760 } })
  const selector = kind === 'library' ? '.shelf .book-card' : 'h1'
  await context.addInitScript((sel: string) => {
    const w = window as unknown as { drawnAt?: number }
    const observer = new MutationObserver(() => {
      if (w.drawnAt !== undefined || !document.querySelector(sel)) return
      observer.disconnect()
      requestAnimationFrame(() => (w.drawnAt = performance.now()))
    })
    observer.observe(document, { childList: true, subtree: true })
  }, selector)
  const page = await context.newPage()
  const address = kind === 'library' ? served.url : `${served.origin}/testbed/blank.html?token=${served.token}`
  await page.goto(address)
  await page.waitForFunction(() => (window as unknown as { drawnAt?: number }).drawnAt !== undefined, null, {
    timeout: 30_000,
  })
  const ms = await page.evaluate(() => (window as unknown as { drawnAt: number }).drawnAt)
  await context.close()
  return ms
}

// The two loads alternate, so that the machine's other work weighs on both alike.
describe(`start-up with ${BOOKS} books`, () => {
  bench(
    'library drawn, then a bare page drawn',
    async () => {
      times.library.push(await loadOnce('library'))
      times.bare.push(await loadOnce('bare'))
    },
    { iterations: 9, warmupIterations: 0, time: 0 },
  )
})
