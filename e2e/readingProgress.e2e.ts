// The reading progress in the program itself (not a test bed): a book opened from the library shows the
// countdown and today's counter in the reader's footer and the ring in the page corner, they change once a
// page counts, the "More tools" menu switches the page sound, the library's menu opens Stats with the new
// pages, and Settings holds the page sound switch and the Open Library lookup box. The tracker's time is
// moved with the test clock control (TOMELIN_TEST_CLOCK=1), so no test waits 15 s for a page.
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import type { Page } from 'playwright-core'
import { afterAll, beforeAll, describe, expect, it } from 'vitest'
import { epub, proseChapters } from './readerBooks'
import { addBook, openBook, openProgram, type Program, type Server, waitForPage } from './readerHarness'

let program: Program
let server: Server
let page: Page
let bookId: string
const POLL = { timeout: 10_000 }

beforeAll(async () => {
  program = await openProgram({
    prepare: async (server) => {
      bookId = await addBook(server, { title: 'Counted Pages', format: 'epub', bytes: epub('Counted Pages', proseChapters(4, 9000)) })
    },
  })
  ;({ server, page } = program)
}, 240_000)

afterAll(() => program?.stop())

const pagesToday = async () => (await server.invoke<{ pagesToday: number }>('stats.snapshot')).pagesToday
const footerText = (testId: string) => page.textContent(`footer.reader-bottom [data-testid=${testId}]`)

async function openFromLibraryMenu(item: string) {
  await page.click('button[aria-label="Your menu"]')
  await page.click(`[role=menu] [role=menuitem]:has-text("${item}")`)
}

describe('reading toward the daily goal in the program', () => {
  it('shows the countdown, the page ring and today’s counter in the reader, and counts a page after 15 s and a turn', async () => {
    await openBook(page, bookId)
    await page.waitForFunction(() =>
      /^⏳ ([1-9]|1[0-5])s$/.test(document.querySelector('footer.reader-bottom [data-testid=reading-countdown]')?.textContent ?? ''),
    )
    expect(await footerText('today-counter')).toBe('Today 0/2')
    expect(await page.getAttribute('.reader-page [data-testid=page-corner-ring]', 'aria-label')).toMatch(
      /^([1-9]|1[0-5]) s until this page can count$/,
    )
    await page.screenshot({ path: process.env.TOMELIN_READER_SHOT ?? join(tmpdir(), 'tomelin-reader-progress.png') })

    await server.invoke('tracker.advanceClock', { ms: 16_000 })
    await page.waitForFunction(
      () => document.querySelector('footer.reader-bottom [data-testid=reading-countdown]')?.textContent === '✓ will count',
    )
    expect(await page.getAttribute('[data-testid=page-corner-ring]', 'aria-label')).toBe('This page will count when you turn it')
    expect(await pagesToday()).toBe(0)

    await page.keyboard.press('ArrowRight')
    await waitForPage(page, 2)
    // The floating credit shows for a moment only: it is read as the counter changes.
    const float = await page.waitForFunction(() => {
      const counter = document.querySelector('footer.reader-bottom [data-testid=today-counter]')?.textContent ?? ''
      const credit = document.querySelector('[data-testid=page-credit-float]')?.textContent
      return /^(✓ )?Today [1-9]\d*\/2$/.test(counter) && credit ? credit : false
    })
    const credited = await pagesToday()
    expect(credited).toBeGreaterThan(0)
    expect(await footerText('today-counter')).toBe(`${credited >= 2 ? '✓ ' : ''}Today ${credited}/2`)
    expect(await float.jsonValue()).toBe(`+${credited} ${credited === 1 ? 'page' : 'pages'} · +${credited} XP`)
    // The new screen starts its own countdown.
    await page.waitForFunction(() =>
      /^⏳ ([1-9]|1[0-5])s$/.test(document.querySelector('footer.reader-bottom [data-testid=reading-countdown]')?.textContent ?? ''),
    )
  })

  it('switches the page sound from the reader’s "More tools" menu', async () => {
    await page.click('button[aria-label="More tools"]')
    const item = page.locator('[role=menu] [role=menuitem]', { hasText: 'Page sound:' })
    expect(await item.textContent()).toBe('🔔 Page sound: on')
    await item.click()
    await expect.poll(() => server.invoke<boolean>('settings.getBool', { key: 'page_sound' }), POLL).toBe(false)
    await page.click('button[aria-label="More tools"]')
    expect(await page.locator('[role=menu] [role=menuitem]', { hasText: 'Page sound:' }).textContent()).toBe('🔔 Page sound: off')
    await page.keyboard.press('Escape')
    await expect.poll(() => page.locator('[role=menu]').count(), POLL).toBe(0)
  })

  it('opens Stats from the library with today’s pages', async () => {
    // Leaving the reader may count the page shown, when a busy machine kept it open for 15 s.
    await page.click('button.reader-back')
    await page.waitForSelector('.library-page')
    const credited = await pagesToday()
    await openFromLibraryMenu('Stats')
    await page.waitForSelector('[data-testid=card-today]')
    expect(await page.textContent('[data-testid=card-today] .stat-value')).toBe(`${credited} / 2 pages`)
    expect(await page.textContent('[data-testid=card-today] .stat-sub')).toBe(credited >= 2 ? '✓ Goal met' : `${2 - credited} to go`)
    expect(await page.$$('.pages-chart path.chart-bar')).toHaveLength(1)
    await page.click('button:has-text("← Library")')
    await page.waitForSelector('.library-page')
  })

  it('keeps the page sound switch and the genre lookup box in Settings', async () => {
    await openFromLibraryMenu('Settings')
    const headings = await page.$$eval('.settings-section h2', (hs) => hs.map((h) => h.textContent))
    expect(headings.indexOf('While reading')).toBeGreaterThan(headings.indexOf('Daily reading goal'))
    expect(headings.indexOf('Book genres')).toBe(headings.indexOf('While reading') + 1)

    const sound = page.locator('.settings-switch', { hasText: 'Sound when a page counts' }).locator('input[role=switch]')
    await expect.poll(() => sound.isEnabled(), POLL).toBe(true)
    expect(await sound.isChecked()).toBe(false) // switched off in the reader
    await sound.click()
    await expect.poll(() => server.invoke<boolean>('settings.getBool', { key: 'page_sound' }), POLL).toBe(true)

    const lookup = page.locator('label.settings-check', { hasText: 'Look up genres online (Open Library)' }).locator('input')
    await expect.poll(() => lookup.isEnabled(), POLL).toBe(true)
    expect(await lookup.isChecked()).toBe(true)
    await lookup.click()
    await expect.poll(() => server.invoke<boolean>('genres.getLookup'), POLL).toBe(false)
    await page.reload()
    await openFromLibraryMenu('Settings')
    const again = page.locator('label.settings-check input')
    await expect.poll(() => again.isEnabled(), POLL).toBe(true)
    expect(await again.isChecked()).toBe(false)
  })
})
