// Daroru Vuv in the program: with the switch on, a screen read for its 15 seconds and turned forward
// becomes a pending page, the quiz dialog opens at once with the tracker paused, a failure of the AI
// (here: nobody is signed in) is shown with "Continue reading", and the time the dialog was open appears
// on the Stats screen. The tracker's time is moved with the test clock control and the page's own timers
// with the browser's clock, so nothing waits for real seconds.
import type { Page } from 'playwright-core'
import { afterAll, beforeAll, describe, expect, it } from 'vitest'
import { epub, proseChapters } from './readerBooks'
import { addBook, openBook, openProgram, type Program, type Server, waitForPage } from './readerHarness'

let program: Program
let server: Server
let page: Page
let bookId: string

beforeAll(async () => {
  program = await openProgram({
    pageClock: true,
    prepare: async (server) => {
      await server.invoke('retain.setOn', { on: true })
      await server.invoke('retain.saveConfig', { config: { kinds: ['mcq'], when: 'every-page' } })
      bookId = await addBook(server, { title: 'Asked Pages', format: 'epub', bytes: epub('Asked Pages', proseChapters(3, 9000)) })
      await server.invoke('mastery.skipGoal', { bookId }) // no reading-goal prompt when the book opens
    },
  })
  ;({ server, page } = program)
}, 240_000)

afterAll(() => program?.stop())

describe('Daroru Vuv while reading', () => {
  it('asks after a page is read, shows why it could not, and counts the quiz time on the Stats screen', async () => {
    await openBook(page, bookId)
    await page.waitForFunction(() =>
      /^⏳/.test(document.querySelector('footer.reader-bottom [data-testid=reading-countdown]')?.textContent ?? ''),
    )
    await page.clock.fastForward(7000) // the screen's text is collected after 6 s on it
    await server.invoke('tracker.advanceClock', { ms: 16_000 })
    await page.waitForFunction(
      () => document.querySelector('footer.reader-bottom [data-testid=reading-countdown]')?.textContent === '✓ will count',
    )
    await page.keyboard.press('ArrowRight')
    await waitForPage(page, 2)

    const dialog = page.locator('.quiz-dialog')
    await dialog.waitFor()
    expect(await dialog.locator('h2').textContent()).toContain('🧠 What did you just read?')
    await dialog.locator('[role=alert]', { hasText: 'Sign in to Tomelin to use the AI features.' }).waitFor()
    // The passage the questions were asked about can be looked at.
    expect(await dialog.locator('.quiz-passage').textContent()).not.toBe('')

    await page.clock.runFor(5000) // the quiz timer counts each active second
    await dialog.locator('button', { hasText: 'Continue reading' }).click()
    await dialog.waitFor({ state: 'detached' })
    await expect
      .poll(async () => (await server.invoke<{ today: number }>('stats.retainTime')).today, { timeout: 10_000 })
      .toBeGreaterThanOrEqual(3)

    await page.click('button.reader-back')
    await page.waitForSelector('.library-page')
    await page.click('button[aria-label="Your menu"]')
    await page.click('[role=menu] [role=menuitem]:has-text("Stats")')
    await page.waitForSelector('text=🧠 Daroru Vuv time')
    expect(await page.textContent('.retain-figures')).toMatch(/today/)
  })
})
