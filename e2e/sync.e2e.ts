// Two devices on one account: two programs in browser mode, each with its own data folder, against the run's
// one cloud server. A book imported on A reaches B through the start-up gate's first sync, with its file
// left in the account until B opens it; pages read on both and a highlight made on A end up the same on
// both devices after a sync. The tracker's time is moved with the test clock (TOMELIN_TEST_CLOCK=1).
import { existsSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import type { Browser, Frame, Page } from 'playwright-core'
import { afterAll, beforeAll, describe, expect, it } from 'vitest'
import { sharedCloud } from './cloud'
import { launchBrowser, serve, type Served } from './harness'
import { epub, proseChapters } from './readerBooks'

const POLL = { timeout: 15_000 }
const PASSWORD = 'two devices'

let a: Served
let b: Served
let browser: Browser
let closeBrowser: () => Promise<void>
let books: string
// The first case's device B, on the first account, with the book and its readings.
let pageB: Page
let sharedBookId: string

beforeAll(async () => {
  const cloud = await sharedCloud()
  const env = { TOMELIN_CLOUD_URL: cloud.url, TOMELIN_CLOUD_KEY: cloud.key, TOMELIN_TEST_CLOCK: '1' }
  ;[a, b] = await Promise.all([serve(env), serve(env)])
  ;({ browser, close: closeBrowser } = await launchBrowser())
  books = mkdtempSync(join(tmpdir(), 'tomelin-sync-books-'))
}, 120_000)

afterAll(async () => {
  await closeBrowser?.()
  await Promise.all([a?.stop(), b?.stop()])
  if (books) rmSync(books, { recursive: true, force: true })
})

// A page of the program that records every text its start-up splash showed.
async function openProgram(served: Served): Promise<Page> {
  const context = await browser.newContext({ viewport: { width: 1100, height: 760 }, reducedMotion: 'reduce' })
  await context.addInitScript(() => {
    const seen: string[] = ((window as unknown as { splashTexts: string[] }).splashTexts = [])
    new MutationObserver(() => {
      const text = document.querySelector('.splash p')?.textContent
      if (text && seen[seen.length - 1] !== text) seen.push(text)
    }).observe(document, { subtree: true, childList: true, characterData: true })
  })
  const page = await context.newPage()
  page.on('pageerror', (e) => console.error('page error:', e.message))
  await page.goto(served.url)
  return page
}

const splashTexts = (page: Page) => page.evaluate(() => (window as unknown as { splashTexts: string[] }).splashTexts)

function bookFrame(page: Page): Frame {
  const frame = page.frames().find((f) => f.url().startsWith('blob:'))
  if (!frame) throw new Error('No book document is shown')
  return frame
}

async function openBook(page: Page, bookId: string) {
  await page.click(`[data-book-id="${bookId}"] .book-cover-button`)
  await page.waitForFunction(() => /^Page \d+ of \d+/.test(document.querySelector('.reader-page-number')?.textContent ?? ''), null, {
    timeout: 60_000,
  })
}

// Stays on the screen long enough for its pages to count, then turns forward, which credits them.
async function readScreen(served: Served, page: Page) {
  const before = await page.textContent('.reader-page-number')
  const countdown = () => page.textContent('footer.reader-bottom [data-testid=reading-countdown]')
  // The tracker has the screen once its countdown runs; only then does moving its clock count.
  await expect.poll(countdown, POLL).toMatch(/^⏳ ([1-9]|1[0-5])s$/)
  await served.invoke('tracker.advanceClock', { ms: 16_000 })
  await expect.poll(countdown, POLL).toBe('✓ will count')
  await page.keyboard.press('ArrowRight')
  await page.waitForFunction((shown) => document.querySelector('.reader-page-number')?.textContent !== shown, before)
}

type PageRow = { book_id: string; page: number; read_at: string; local_date: string; device_id: string }
const pagesRead = (served: Served) =>
  served.invoke<PageRow[]>('plugin:sql|select', {
    db: 'sqlite:leafnest.db',
    query: 'SELECT book_id, page, read_at, local_date, device_id FROM pages_read ORDER BY book_id, page',
    values: [],
  })
const savedPage = async (served: Served, bookId: string) =>
  (
    await served.invoke<{ page: number }[]>('plugin:sql|select', {
      db: 'sqlite:leafnest.db',
      query: 'SELECT page FROM reading_positions WHERE book_id = $1',
      values: [bookId],
    })
  )[0]?.page
const shownPage = async (page: Page) => Number((await page.textContent('.reader-page-number'))?.match(/^Page (\d+)/)?.[1])
const pagesToday = async (served: Served) => (await served.invoke<{ pagesToday: number }>('stats.snapshot')).pagesToday

describe('sync between two devices', () => {
  it('brings a book from A to B, downloads it on first open, and merges the pages read on both and A’s highlight', async () => {
    const email = `two-devices-${process.pid}-${Date.now()}@example.org`
    const signed = await a.invoke<{ ok: boolean; message: string | null }>('account.signUp', {
      email,
      password: PASSWORD,
      firstName: 'Ann',
    })
    expect(signed).toMatchObject({ ok: true })
    await a.invoke('goals.set', { pages: 50 })
    const file = join(books, 'Shared Tale.epub')
    writeFileSync(file, epub('Shared Tale', proseChapters(4, 9000)))
    await a.invoke('library.import', { paths: [file] })
    const [{ id: bookId }] = await a.invoke<{ id: string }[]>('library.list')
    sharedBookId = bookId

    // A's page syncs before its library shows. A highlights a passage of the first screen and reads two
    // screens; its sync takes the file to the account with the rows.
    const pageA = await openProgram(a)
    await pageA.waitForSelector(`[data-book-id="${bookId}"]`)
    expect(await splashTexts(pageA)).toContain('Syncing your library…')
    await openBook(pageA, bookId)
    const passage = await bookFrame(pageA).evaluate(() => {
      const text = document.querySelector('p')!.firstChild as Text
      const range = document.createRange()
      range.setStart(text, 4)
      range.setEnd(text, 60)
      document.getSelection()!.removeAllRanges()
      document.getSelection()!.addRange(range)
      return range.toString()
    })
    await pageA.click('[aria-label="Highlight yellow"]')
    await expect.poll(() => a.invoke<unknown[]>('highlights.list', { bookId }), POLL).toHaveLength(1)
    await readScreen(a, pageA)
    await readScreen(a, pageA)
    // The position is saved a moment after the turn; the sync takes it once it is.
    const lastOnA = await shownPage(pageA)
    await expect.poll(() => savedPage(a, bookId), POLL).toBe(lastOnA)
    await a.invoke('sync.now')
    const readOnA = await pagesRead(a)
    expect(readOnA.length).toBeGreaterThan(0)

    // B, signed in to the same account, starts with the sync and then shows the book from the account,
    // with A's goal and name (so neither the welcome dialog nor the name prompt).
    expect(await b.invoke<{ ok: boolean }>('account.signIn', { email, password: PASSWORD })).toMatchObject({ ok: true })
    pageB = await openProgram(b)
    const cardB = pageB.locator(`[data-book-id="${bookId}"]`)
    await cardB.waitFor()
    expect(await splashTexts(pageB)).toEqual(['Starting…', 'Syncing your library…'])
    const badge = cardB.locator('.book-badge')
    expect(await badge.textContent()).toBe('☁ in your account')
    expect(await badge.getAttribute('title')).toBe(
      'This book is in your account. It downloads to this device the first time you open it.',
    )
    expect(await pageB.getByRole('dialog').count()).toBe(0)
    expect(await b.invoke('account.firstName')).toBe('Ann')
    expect(await pagesToday(b)).toBe(readOnA.length)

    // Opening it on B downloads the file, then the book opens where A left it; B reads on from there.
    await openBook(pageB, bookId)
    expect(await shownPage(pageB)).toBe(lastOnA)
    expect(existsSync(join(b.appData, 'app.leafnest.desktop', 'books', `${bookId}.epub`))).toBe(true)
    await readScreen(b, pageB)

    // After B's sync and then A's, both hold the same pages: the union of both devices' readings.
    await b.invoke('sync.now')
    await a.invoke('sync.now')
    const [onA, onB] = [await pagesRead(a), await pagesRead(b)]
    expect(onB).toEqual(onA)
    expect(onA.length).toBeGreaterThan(readOnA.length)
    for (const row of readOnA) expect(onB).toContainEqual(row)
    expect(await pagesToday(a)).toBe(onA.length)
    expect(await pagesToday(b)).toBe(onA.length)

    const highlightsOnB = await b.invoke<{ text: string; color: string }[]>('highlights.list', { bookId })
    expect(highlightsOnB).toEqual(await a.invoke('highlights.list', { bookId }))
    expect(highlightsOnB[0]).toMatchObject({ text: passage.replace(/\s+/g, ' ').trim(), color: 'yellow' })
  }, 120_000)
  it('meets another account on B with the dialog, and removing the old library starts the new account empty', async () => {
    await b.invoke('account.signOut')
    await pageB.getByText('Create your account to keep your books').waitFor()
    const other = `other-${process.pid}-${Date.now()}@example.org`
    expect(await b.invoke('account.signUp', { email: other, password: PASSWORD })).toMatchObject({ ok: true })

    const dialog = pageB.getByRole('alertdialog')
    await dialog.waitFor()
    expect(await dialog.locator('h1').textContent()).toBe("This device has another account's library")
    expect(await dialog.locator('p').allTextContents()).toEqual([
      `The books and reading history on this device belong to a different account than ${other}. They can't be mixed.`,
      `You can sign out and keep things as they are, or remove that library from this device and continue as ${other}. The other account's data stays safe in the cloud.`,
    ])
    expect(await dialog.locator('p strong').allTextContents()).toEqual([other, other])
    expect(await b.invoke<unknown[]>('highlights.list', { bookId: sharedBookId })).toHaveLength(1)

    // Removing it wipes this device's library and starts the new account's session: the library (not the
    // book that was open) without books, and the goal asked for again.
    await dialog.getByRole('button', { name: 'Remove it and continue' }).click()
    await pageB.getByRole('dialog', { name: 'Welcome to Tomelin' }).waitFor()
    await pageB.locator('.library-page').waitFor()
    expect(await pageB.locator('[data-book-id]').count()).toBe(0)
    expect(await b.invoke('sync.binding')).toBe('same')
    expect(await pagesRead(b)).toEqual([])
    expect(existsSync(join(b.appData, 'app.leafnest.desktop', 'books', `${sharedBookId}.epub`))).toBe(false)
  })
})
