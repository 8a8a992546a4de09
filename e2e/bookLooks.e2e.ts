// The book looks and home styles in the real program: the shelves redraw at once when the look changes in
// Settings, the choices are stored as their keys (the default as the key's absence), and a picture of the
// library in every look and home style, light and dark, is kept in build/e2e/artifacts/ (not compared).
import { mkdirSync } from 'node:fs'
import { join, resolve } from 'node:path'
import { afterAll, beforeAll, describe, expect, it } from 'vitest'
import type { Browser, BrowserContext, Page } from 'playwright-core'
import { launchBrowser, serve, type Served } from './harness'

const artifacts = resolve(import.meta.dirname, '..', 'build', 'e2e', 'artifacts')
let served: Served
let browser: Browser
let closeBrowser: () => Promise<void>
let context: BrowserContext
let page: Page

beforeAll(async () => {
  mkdirSync(artifacts, { recursive: true })
  served = await serve()
  ;({ browser, close: closeBrowser } = await launchBrowser())
  await served.invoke('plugin:sql|load', { db: 'sqlite:leafnest.db' })
  await served.invoke('goals.set', { pages: 20 })
  await served.invoke('settings.put', { key: 'auto_sort_version', value: '3' })
  await served.invoke('plugin:sql|execute', {
    db: 'sqlite:leafnest.db',
    query: `WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 14)
      INSERT INTO books (id, title, author, format, file_name, file_hash, file_size, stored_path, genre,
                         genre_is_manual, total_pages, added_at, updated_at)
      SELECT 'book-' || i, (CASE i % 4 WHEN 0 THEN 'The Quiet Hills' WHEN 1 THEN 'Salt and Lanterns' WHEN 2 THEN 'A Winter Garden' ELSE 'Rivers of the North' END) || ' ' || i,
             'Writer ' || i, 'epub', 'b' || i || '.epub', 'h' || i, 1000, 'books/b' || i || '.epub',
             CASE WHEN i <= 8 THEN 'Fiction' ELSE 'History' END, 1, CASE WHEN i % 5 = 0 THEN NULL ELSE i * 70 END,
             strftime('%Y-%m-%dT%H:%M:%fZ', 'now', '-' || i || ' minutes'), strftime('%Y-%m-%dT%H:%M:%fZ', 'now')
      FROM n`,
    values: [],
  })
  context = await browser.newContext({ viewport: { width: 1100, height: 760 } })
  page = await context.newPage()
  page.on('pageerror', (e) => console.error('page error:', e.message))
  await page.goto(served.url)
  await page.locator('.shelf .book-card').first().waitFor()
  // Two books get pictures of their own, drawn by the page.
  const picture = await page.evaluate(() => {
    const canvas = document.createElement('canvas')
    canvas.width = 360
    canvas.height = 540
    const g = canvas.getContext('2d')!
    const gradient = g.createLinearGradient(0, 0, 360, 540)
    gradient.addColorStop(0, '#1d4e89')
    gradient.addColorStop(1, '#f2a65a')
    g.fillStyle = gradient
    g.fillRect(0, 0, 360, 540)
    g.fillStyle = '#fff'
    g.font = 'bold 44px serif'
    g.fillText('NORTH', 100, 280)
    return canvas.toDataURL('image/jpeg', 0.85)
  })
  await served.invoke('plugin:sql|execute', {
    db: 'sqlite:leafnest.db',
    query: "UPDATE books SET cover_data = $1 WHERE id IN ('book-3', 'book-10')",
    values: [picture],
  })
  await page.reload()
  await page.locator('.shelf .book-card').first().waitFor()
})

afterAll(async () => {
  await closeBrowser?.()
  await served?.stop()
})

const library = () => page.locator('.library-page')

async function choose(group: string, option: string) {
  await page.getByRole('button', { name: 'Your menu' }).click()
  await page.getByRole('menuitem', { name: /^Settings/ }).click()
  // A home style's name goes on with its hint.
  const name = new RegExp(`^${option.replace(/[+]/g, '\\+')}(?: |$)`)
  await page.getByRole('radiogroup', { name: group }).getByRole('radio', { name }).click()
  await page.getByRole('button', { name: '← Library' }).click()
  await page.locator('.shelf .book-card').first().waitFor()
}

// What the first shelf book's cover button draws beside its cover: the side of a 3D book, the page edges
// of a hardcover, nothing for a flat one.
const sideOfFirstBook = () =>
  page.locator('.shelf .book-cover-button').first().evaluate((el) => getComputedStyle(el, '::after').content)

describe('book looks', () => {
  it('start as 3D books on wooden planks in the modern style, with nothing stored', async () => {
    expect(await library().getAttribute('data-book-style')).toBe('3d')
    expect(await library().getAttribute('data-wooden')).toBe('')
    expect(await library().getAttribute('data-home-look')).toBe('modern')
    expect(await sideOfFirstBook()).toBe('""')
    const plank = await page.locator('.shelf .book-cover-slot').first().evaluate((el) => getComputedStyle(el, '::after').height)
    expect(plank).toBe('14px')
  })

  it('switching the look in Settings redraws the shelves and stores the choice', async () => {
    await choose('Book look', 'Flat')
    expect(await library().getAttribute('data-book-style')).toBe('flat')
    expect(await sideOfFirstBook()).toBe('none')
    expect(await page.evaluate(() => localStorage.getItem('tomely.bookStyle'))).toBe('flat')
    await choose('Book look', 'Hardcover')
    expect(await sideOfFirstBook()).toBe('""')
    await choose('Book look', '3D')
    expect(await page.evaluate(() => localStorage.getItem('tomely.bookStyle'))).toBeNull()
    await choose('Home style', 'Warm & cozy')
    expect(await library().getAttribute('data-home-look')).toBe('cozy')
    expect(await library().evaluate((el) => getComputedStyle(el).backgroundColor)).toBe('rgb(244, 237, 225)')
    await choose('Home style', 'Modern')
    expect(await page.evaluate(() => localStorage.getItem('tomelin.homeLook'))).toBeNull()
  })

  it('keeps a picture of every look and home style, light and dark', async () => {
    // The looks are drawn from the page's attributes alone (switching them for real is tested above).
    const show = (attributes: Record<string, string | null>) =>
      library().evaluate((el, a) => {
        for (const [name, value] of Object.entries(a)) {
          if (value === null) el.removeAttribute(name)
          else el.setAttribute(name, value)
        }
      }, attributes)
    const shelves = page.locator('.shelf-list')
    await shelves.scrollIntoViewIfNeeded()
    for (const look of ['3d', 'hardcover', 'flat']) {
      for (const wooden of [true, false]) {
        await show({ 'data-book-style': look, 'data-wooden': wooden ? '' : null })
        await page.screenshot({ path: join(artifacts, `books-${look}${wooden ? '-wooden' : ''}.png`) })
      }
    }
    await show({ 'data-book-style': '3d', 'data-wooden': '' })
    await page.evaluate(() => window.scrollTo(0, 0))
    for (const dark of [false, true]) {
      await page.emulateMedia({ colorScheme: dark ? 'dark' : 'light' })
      await expect.poll(() => page.evaluate(() => document.documentElement.classList.contains('dark'))).toBe(dark)
      for (const style of ['modern', 'cozy', 'playful', 'mix']) {
        await show({ 'data-home-look': style })
        await page.evaluate(() => document.fonts.ready)
        await page.screenshot({ path: join(artifacts, `home-${style}${dark ? '-dark' : ''}.png`) })
      }
    }
    await page.emulateMedia({ colorScheme: 'light' })
  })
})
