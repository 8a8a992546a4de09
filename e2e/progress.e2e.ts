// Reading a generated book in browser mode: the countdown, the page ring, the today counter and the goal
// feedback follow the tracker, and the Stats screen shows the new pages. The tracker's time is moved with
// the test clock control (TOMELIN_TEST_CLOCK=1), so no test waits 15 s for a page.
import { execFileSync } from 'node:child_process'
import { tmpdir } from 'node:os'
import { join, resolve } from 'node:path'
import type { Browser, Page } from 'playwright-core'
import { afterAll, beforeAll, describe, expect, it } from 'vitest'
import { epub, proseChapters } from './readerBooks'
import { addBook, launch, type Server, startServer, waitForPage } from './readerHarness'

let server: Server
let browser: Browser

function buildProgressUi(): string {
  const out = process.env.TOMELIN_PROGRESS_DIST ?? join(tmpdir(), `tomelin-progress-dist-${process.pid}`)
  execFileSync('npx', ['vite', 'build', '--config', 'progress/testbed/progress.vite.config.ts'], {
    cwd: resolve(import.meta.dirname, '../ui'),
    env: { ...process.env, TOMELIN_PROGRESS_DIST: out },
    stdio: 'pipe',
  })
  return out
}

beforeAll(async () => {
  const ui = buildProgressUi()
  server = await startServer(ui, undefined, { TOMELIN_TEST_CLOCK: '1' })
  browser = await launch()
}, 240_000)

afterAll(async () => {
  await browser?.close()
  await server?.stop()
})

async function pagesToday(): Promise<number> {
  return (await server.invoke<{ pagesToday: number }>('stats.snapshot')).pagesToday
}

describe('reading toward the daily goal', () => {
  let page: Page

  beforeAll(async () => {
    await server.invoke('goals.set', { pages: 2 })
    const bookId = await addBook(server, { title: 'Goal Pages', format: 'epub', bytes: epub('Goal Pages', proseChapters(4, 9000)) })
    page = await browser.newPage({ viewport: { width: 1100, height: 760 } })
    page.on('pageerror', (e) => console.error('page error:', e.message))
    await page.goto(`${server.url}/progress/testbed/progress.html?token=${server.token}&book=${bookId}`)
    await page.waitForSelector('body[data-reader-ready="1"]', { timeout: 30_000 })
  })
  afterAll(() => page?.close())

  it('counts down on the opening screen and counts it after 15 s and a turn', async () => {
    await page.waitForFunction(() => /⏳ ([1-9]|1[0-5])s/.test(document.querySelector('[data-testid=reading-countdown]')?.textContent ?? ''))
    expect(await page.textContent('[data-testid=today-counter]')).toBe('Today 0/2')
    expect(await page.getAttribute('[data-testid=page-corner-ring]', 'aria-label')).toMatch(/^([1-9]|1[0-5]) s until this page can count$/)

    await server.invoke('tracker.advanceClock', { ms: 16_000 })
    await page.waitForFunction(() => document.querySelector('[data-testid=reading-countdown]')?.textContent === '✓ will count')
    expect(await page.getAttribute('[data-testid=page-corner-ring]', 'aria-label')).toBe('This page will count when you turn it')
    expect(await pagesToday()).toBe(0)

    await page.keyboard.press('ArrowRight')
    await waitForPage(page, 2)
    await page.waitForFunction(() => /^(✓ )?Today [1-9]\d*\/2$/.test(document.querySelector('[data-testid=today-counter]')?.textContent ?? ''))
    const credited = await pagesToday()
    expect(credited).toBeGreaterThan(0)
    expect(await page.textContent('[data-testid=today-counter]')).toMatch(new RegExp(`Today ${credited}/2$`))
    expect(await page.textContent('[data-testid=page-credit-float]')).toBe(
      `+${credited} ${credited === 1 ? 'page' : 'pages'} · +${credited} XP`,
    )
    // The new screen starts its own countdown.
    await page.waitForFunction(() => /⏳ ([1-9]|1[0-5])s/.test(document.querySelector('[data-testid=reading-countdown]')?.textContent ?? ''))
  })

  it('leaves a screen read for under 15 s uncounted', async () => {
    const before = await pagesToday()
    await server.invoke('tracker.advanceClock', { ms: 8_000 })
    await page.keyboard.press('ArrowRight')
    await waitForPage(page, 3)
    await page.waitForTimeout(300)
    expect(await pagesToday()).toBe(before)
  })

  it('shows the new pages on the Stats screen', async () => {
    const credited = await pagesToday()
    await page.click('#show-stats')
    await page.waitForSelector('[data-testid=card-today]')
    expect(await page.textContent('[data-testid=card-today] .stat-value')).toBe(`${credited} / 2 pages`)
    expect(await page.textContent('[data-testid=card-today] .stat-sub')).toBe(credited >= 2 ? '✓ Goal met' : `${2 - credited} to go`)
    expect(await page.textContent('.stats-page')).toContain('Since you started (7 days)')
    const bars = await page.$$('.pages-chart path.chart-bar')
    expect(bars).toHaveLength(1)
    expect(await page.$('.pages-chart path.chart-goal')).not.toBeNull()
    expect(await page.textContent('[data-testid=card-streak] .stat-sub')).toMatch(/in a row/)
    // The focus timer's and the quiz's sections are there.
    expect((await page.locator('.stats-page h2').allTextContents()).filter((h) => /Focus time|Daroru Vuv/.test(h))).toEqual([
      '🍅 Focus time',
      '🧠 Daroru Vuv time',
    ])

    // Hovering today's slot dims the other days and tells the day's pages and goal.
    await page.hover('.pages-chart rect.chart-slot >> nth=-1')
    const tip = await page.textContent('.chart-tip')
    expect(tip).toContain(`${credited} ${credited === 1 ? 'page' : 'pages'}`)
    expect(tip).toContain('Goal 2')
    await page.click('.chart-table summary')
    const firstRow = await page.$$eval('.chart-table tbody tr:first-child td', (tds) => tds.map((td) => td.textContent))
    expect(firstRow.slice(1)).toEqual([String(credited), '2', credited >= 2 ? '✓' : ''])
  })
})
