// Daroru Vuv end to end: the program signed in to the shared cloud server, whose scripted model writes the
// activities, with one generated book open; and asking about one page read and turned. The tracker's time
// is moved with the test clock control and the page's timers with the browser's clock.
import type { Locator, Page } from 'playwright-core'
import { epub, proseChapters } from './readerBooks'
import { addBook, openBook, openProgram, type Program, type Server } from './readerHarness'

export type RetainReader = Program & { bookId: string }

/** Signs up a new reader, switches Daroru Vuv on and opens a long book at its first page. */
export async function openRetainReader(answers: unknown[], who: string, title: string): Promise<RetainReader> {
  let bookId = ''
  const program = await openProgram({
    account: { who, firstName: 'Quinn', answers },
    pageClock: true,
    prepare: async (server) => {
      await server.invoke('retain.setOn', { on: true })
      bookId = await addBook(server, { title, format: 'epub', bytes: epub(title, proseChapters(1, 60000)) })
      await server.invoke('mastery.skipGoal', { bookId }) // no reading-goal prompt when the book opens
    },
  })
  try {
    await openBook(program.page, bookId)
  } catch (e) {
    await program.stop()
    throw e
  }
  return { ...program, bookId }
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
