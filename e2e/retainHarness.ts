// Daroru Vuv end to end: the program signed in to the shared cloud server, whose scripted model writes the
// activities, with one generated book open; and asking about one page read and turned. The tracker's time
// is moved with the test clock control and the page's timers with the browser's clock.
import { execFileSync } from 'node:child_process'
import { mkdtempSync, rmSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join, resolve } from 'node:path'
import type { Browser, Locator, Page } from 'playwright-core'
import { scriptAi, sharedCloud } from './cloud'
import { epub, proseChapters } from './readerBooks'
import { addBook, launch, type Server, startServer, waitForPage } from './readerHarness'

/** The program's own user interface (no test bed pages), built into a folder of its own. */
export function buildProgramUi(): string {
  const out = mkdtempSync(join(tmpdir(), 'tomelin-program-ui-'))
  execFileSync('npx', ['vite', 'build', '--outDir', out, '--emptyOutDir', '--logLevel', 'warn'], {
    cwd: resolve(import.meta.dirname, '../ui'),
    stdio: 'pipe',
  })
  return out
}

export interface RetainReader {
  server: Server
  browser: Browser
  page: Page
  bookId: string
  stop: () => Promise<void>
}

/** Signs up a new reader, switches Daroru Vuv on and opens a long book at its first page. */
export async function openRetainReader(answers: unknown[], who: string, title: string): Promise<RetainReader> {
  const ui = buildProgramUi()
  const cloud = await sharedCloud()
  scriptAi(answers)
  Object.assign(process.env, { TOMELIN_TEST_CLOCK: '1', TOMELIN_CLOUD_URL: cloud.url, TOMELIN_CLOUD_KEY: cloud.key })
  let server: Server
  try {
    server = await startServer(ui)
  } finally {
    for (const name of ['TOMELIN_TEST_CLOCK', 'TOMELIN_CLOUD_URL', 'TOMELIN_CLOUD_KEY']) delete process.env[name]
  }
  const signed = await server.invoke<{ ok: boolean; message: string }>('account.signUp', {
    email: `${who}-${Date.now()}@example.org`,
    password: 'correct horse',
    firstName: 'Quinn',
  })
  if (!signed.ok) throw new Error(signed.message)
  const browser = await launch()
  await server.invoke('goals.set', { pages: 2 }) // also keeps the welcome dialog away
  await server.invoke('retain.setOn', { on: true })
  const bookId = await addBook(server, { title, format: 'epub', bytes: epub(title, proseChapters(1, 60000)) })
  await server.invoke('mastery.skipGoal', { bookId }) // no reading-goal prompt when the book opens
  const page = await browser.newPage({ viewport: { width: 1100, height: 760 } })
  page.on('pageerror', (e) => console.error('page error:', e.message))
  await page.clock.install()
  await page.goto(`${server.url}/?token=${server.token}`)
  await page.click(`[data-book-id="${bookId}"] .book-cover-button`)
  await waitForPage(page, 1)
  const stop = async () => {
    await page.close()
    await browser.close()
    await server.stop()
    rmSync(ui, { recursive: true, force: true })
  }
  return { server, browser, page, bookId, stop }
}

/** Reads the screen shown for its 15 seconds and turns forward: the quiz of `kind` opens. */
export async function askAbout(page: Page, server: Server, kind: string, extra: Record<string, unknown> = {}): Promise<Locator> {
  await server.invoke('retain.saveConfig', { config: { kinds: [kind], when: 'every-page', count: 1, strictness: 'skippable', ...extra } })
  // A screen whose pages were all counted with the screen before cannot count: the reader turns past it.
  const countdown = () =>
    page.evaluate(() => document.querySelector('footer.reader-bottom [data-testid=reading-countdown]')?.textContent ?? '')
  await page.clock.runFor(500)
  for (let turns = 0; !/^⏳/.test(await countdown()) && turns < 5; turns++) {
    await page.keyboard.press('ArrowRight')
    await page.clock.runFor(1000)
  }
  await page.clock.runFor(7000) // the screen's text is collected after 6 s on it
  await server.invoke('tracker.advanceClock', { ms: 16_000 })
  await page.waitForFunction(
    () => document.querySelector('footer.reader-bottom [data-testid=reading-countdown]')?.textContent === '✓ will count',
  )
  await page.keyboard.press('ArrowRight')
  const d = page.locator('.quiz-dialog')
  await d.waitFor()
  await d.locator('.quiz-main .quiz-actions').waitFor()
  return d
}

export const button = (d: Locator, text: string) => d.getByRole('button', { name: text, exact: true })
