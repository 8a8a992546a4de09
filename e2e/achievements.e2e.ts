// The game layer in the program itself: reading the first page in the real reader (its time moved with the
// test clock control) brings the "Achievement unlocked" toast, which opens the Trophy Room with the trophy
// earned and the rest still to earn; the reader's 🍅 timer counts focus time into the statistics.
import type { Page } from 'playwright-core'
import { afterAll, beforeAll, describe, expect, it } from 'vitest'
import { epub, proseChapters } from './readerBooks'
import { addBook, openBook, openProgram, type Program, type Server, waitForPage } from './readerHarness'

let program: Program
let server: Server
let page: Page
let bookId: string
const POLL = { timeout: 15_000 }

// The program's zone is one where its clock reads about 10 am: a page read before 7 am or between noon and
// 1 pm unlocks a trophy of its own for the hour, which this test does not count on.
function zoneAtTenInTheMorning(): string {
  let offset = (10 - new Date().getUTCHours() + 24) % 24
  if (offset > 14) offset -= 24
  return offset === 0 ? 'Etc/GMT' : `Etc/GMT${offset > 0 ? '-' : '+'}${Math.abs(offset)}`
}

beforeAll(async () => {
  program = await openProgram({
    goal: 50,
    env: { TZ: zoneAtTenInTheMorning() },
    prepare: async (server) => {
      await server.invoke('pomodoro.setReminder', { on: false })
      bookId = await addBook(server, { title: 'Trophy Pages', format: 'epub', bytes: epub('Trophy Pages', proseChapters(4, 9000)) })
    },
  })
  ;({ server, page } = program)
}, 240_000)

afterAll(() => program?.stop())

describe('achievements in the program', () => {
  it('shows a toast for the first page read, which opens the Trophy Room', async () => {
    await openBook(page, bookId)
    await server.invoke('tracker.advanceClock', { ms: 16_000 })
    await page.waitForFunction(
      () => document.querySelector('footer.reader-bottom [data-testid=reading-countdown]')?.textContent === '✓ will count',
    )
    await page.keyboard.press('ArrowRight')
    await waitForPage(page, 2)

    const toast = page.locator('.achievement-toast', { hasText: 'First Page' })
    await toast.waitFor(POLL)
    expect(await toast.locator('.achievement-kicker').textContent()).toBe('Achievement unlocked · Bronze')
    expect(await toast.locator('.achievement-detail').textContent()).toBe('Read your very first page in Tomelin.')
    expect(await toast.locator('.achievement-xp').textContent()).toBe('+25 XP')
    expect(await toast.locator('.trophy-ring').textContent()).toBe('📄')

    await toast.locator('.achievement-toast-body').click()
    await page.waitForSelector('.trophy-room h1:has-text("🏆 Trophy Room")')
    const first = page.locator('[data-achievement="pages-1"]')
    await first.waitFor(POLL)
    expect(await first.getAttribute('class')).toContain('unlocked')
    expect(await first.locator('.achievement-card-status').textContent()).toMatch(/^✓ Unlocked \w{3} \d{1,2}, \d{4} · \+25 XP$/)
    const next = page.locator('[data-achievement="pages-10"]')
    expect(await next.locator('.achievement-card-status').textContent()).toMatch(/^[1-9] \/ 10 · \+25 XP$/)
    const secret = page.locator('[data-achievement="secret-3am"]')
    expect(await secret.locator('strong').textContent()).toBe('???')
    expect(await secret.locator('.trophy-ring').textContent()).toBe('❔')
    expect(await page.locator('.trophy-banner-title').textContent()).toBe('Newcomer · Level 1')
    expect(await page.locator('.trophy-count strong').textContent()).toBe('1 / 168')
    expect(await page.locator('.trophy-challenges .challenge-card').count()).toBe(6)

    // "Still to earn" leaves out what is unlocked.
    await page.click('.trophy-filters button:has-text("Still to earn")')
    await expect.poll(() => page.locator('[data-achievement="pages-1"]').count(), POLL).toBe(0)
    expect(await page.locator('[data-achievement="pages-10"]').count()).toBe(1)
    await page.click('button:has-text("← Library")')
    await page.waitForSelector('.library-page')
  })

  it('counts focus time from the reader’s Pomodoro timer into the statistics', async () => {
    await page.click(`[data-book-id="${bookId}"] .book-cover-button`)
    const button = page.locator('.pomodoro-button')
    await button.waitFor(POLL)
    expect(await button.textContent()).toBe('🍅 Focus')
    await button.click()
    await page.click('.pomodoro-panel button:has-text("Start")')
    await expect.poll(() => button.getAttribute('title'), POLL).toBe('Focus: 25:00 left')
    await server.invoke('pomodoro.advanceClock', { ms: 60_000 })
    await expect.poll(() => button.textContent(), POLL).toBe('🍅 24:00')
    await page.click('.pomodoro-panel button:has-text("Pause")')
    await expect
      .poll(async () => (await server.invoke<{ focus: { hyper: { today: number } } }>('stats.snapshot')).focus.hyper.today, POLL)
      .toBe(60)
    await page.click('.pomodoro-panel button:has-text("Resume")')
    await page.click('button[aria-label="Close the Pomodoro timer"]')
    await page.keyboard.press('t')
    await page.locator('.pomodoro-notice', { hasText: 'Pomodoro paused · press T to resume' }).waitFor(POLL)
  })
})
