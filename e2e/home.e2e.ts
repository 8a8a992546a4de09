// The home part of the library page in the real program (browser mode): a book read for five pages shows
// in the home card with "Resume", leaves Currently Reading from its menu and comes back once a page of it
// is read; the search; and the reader's own order of "Also reading", dragged and kept after a reload.
// The tracker's time moves with the test clock control (TOMELIN_TEST_CLOCK=1), so no page waits 15 s.
import type { Page } from 'playwright-core'
import { afterAll, beforeAll, describe, expect, it } from 'vitest'
import { proseChapters } from './readerBooks'
import { importBooks, openProgram, type Program } from './readerHarness'

let program: Program
let page: Page
const TITLES = ['Harvest Moon', 'O’Brien’s Café', 'Northern Lights', 'Small Harbours']

interface Book {
  id: string
  title: string
  pages_read_count: number
}
const invoke = <T = unknown>(name: string, args: Record<string, unknown> = {}) => program.server.invoke<T>(name, args)
const bookNamed = async (title: string) => (await invoke<Book[]>('library.list')).find((b) => b.title === title)!
const card = () => page.getByRole('region', { name: 'Continue reading' })
const alsoReading = () => page.locator('.also-reading-card .book-card-title').allTextContents()

beforeAll(async () => {
  program = await openProgram({
    dialogs: true,
    goal: 20,
    viewport: { width: 1100, height: 1000 },
    reducedMotion: true,
    prepare: (server) => importBooks(server, TITLES, proseChapters(3, 6000)),
  })
  page = program.page
  await page.getByRole('heading', { name: 'Pick your next book' }).waitFor()
}, 120_000)

afterAll(() => program?.stop())

// Opens the book from its shelf card and reads until `pages` more of its pages counted, then goes back.
async function read(title: string, pages: number) {
  const before = (await bookNamed(title)).pages_read_count
  await page.locator('.shelf').getByRole('button', { name: `Open ${title}` }).click()
  await page.locator('.reader-page-number').waitFor()
  // A turn counts the page once its time has passed; a turn the reader missed is made again.
  while ((await bookNamed(title)).pages_read_count < before + pages) {
    await invoke('tracker.advanceClock', { ms: 16_000 })
    const counted = (await bookNamed(title)).pages_read_count
    await page.keyboard.press('ArrowRight')
    await expect
      .poll(async () => (await bookNamed(title)).pages_read_count, { timeout: 3000 })
      .toBeGreaterThan(counted)
      .catch(() => undefined)
  }
  await page.getByRole('button', { name: 'Library', exact: true }).click()
  await page.locator('.library-page').waitFor()
}

describe('the home of the library', () => {
  it('shows a book read for five pages in the home card, with "Resume"', async () => {
    expect(await card().getByText('Open any book on your shelves below, or add one to your To Read list, and it shows up here.').count()).toBe(1)
    await read('Harvest Moon', 5)
    await card().getByRole('heading', { name: 'Harvest Moon' }).waitFor()
    expect(await card().locator('.continue-open').textContent()).toBe('Resume')
    expect(await card().locator('.continue-pages').textContent()).toMatch(/^Page \d+ of \d+ · (~\d+ min|~[\d.]+ h) left$/)
    expect(await card().locator('.goal-pill-text').textContent()).toMatch(/^\d+ of 20 pages today$/)
  })

  it('takes a book out of Currently Reading from its menu, and brings it back once a page of it is read', async () => {
    await read('Northern Lights', 5)
    await card().getByRole('heading', { name: 'Northern Lights' }).waitFor()
    expect(await alsoReading()).toEqual(['Harvest Moon'])

    // The tracker's test clock runs ahead of the program's: the pages read so far move back to the
    // program's time, so that the removal below comes after them, as it would for a reader.
    const { id } = await bookNamed('Northern Lights')
    await invoke('plugin:sql|execute', {
      db: 'sqlite:leafnest.db',
      query: "UPDATE pages_read SET read_at = strftime('%Y-%m-%dT%H:%M:%fZ', 'now', '-1 minute') WHERE book_id = $1",
      values: [id],
    })
    await card().getByRole('button', { name: 'More for Northern Lights' }).click()
    expect(await page.getByRole('menuitem').allTextContents()).toEqual([
      '🔒 Lock in focus',
      'Rename…',
      'Add cover picture…',
      'Move to shelf…',
      'Remove from Currently Reading',
      'Mark as finished…',
      'Add to To Read',
      'Reading dates…',
      'Remove from library',
    ])
    await page.getByRole('menuitem', { name: 'Remove from Currently Reading' }).click()
    await card().getByRole('heading', { name: 'Harvest Moon' }).waitFor()
    expect(await page.locator('.also-reading').count()).toBe(0)

    // Opening it alone does not bring it back; reading a page does.
    await page.locator('.shelf').getByRole('button', { name: 'Open Northern Lights' }).click()
    await page.locator('.reader-page-number').waitFor()
    await page.getByRole('button', { name: 'Library', exact: true }).click()
    await card().getByRole('heading', { name: 'Harvest Moon' }).waitFor()
    await read('Northern Lights', 1)
    await card().getByRole('heading', { name: 'Northern Lights' }).waitFor()
    expect(await alsoReading()).toEqual(['Harvest Moon'])
  })

  it('searches with Ctrl+F, ignoring apostrophes and accents, and clears with Escape', async () => {
    await page.keyboard.press('Control+f')
    const box = page.getByRole('searchbox', { name: 'Search your books' })
    expect(await box.evaluate((el) => el === document.activeElement)).toBe(true)
    await box.fill("o'brien cafe")
    const results = page.locator('.search-results')
    await expect.poll(() => results.locator('h2').textContent()).toBe('1 book found')
    expect(await results.locator('.book-card-title').allTextContents()).toEqual(['O’Brien’s Café'])
    expect(await page.locator('.continue-card').count()).toBe(0)

    await box.fill('!!')
    await expect.poll(() => results.locator('h2').textContent()).toBe('No books found')
    expect(await results.locator('.search-nothing').textContent()).toBe(
      'Nothing matches “!!”. Try part of the title, the author’s name, or a shelf name.',
    )
    await box.press('Escape')
    expect(await box.inputValue()).toBe('')
    await card().waitFor()
    // "/" finds the box too, while no field has the focus.
    await page.keyboard.press('/')
    expect(await box.evaluate((el) => el === document.activeElement)).toBe(true)
    await box.press('Escape')
  })

  it('reorders "Also reading" by dragging, keeps the order after a reload, and sorts by recency again', async () => {
    await read('Small Harbours', 5)
    await card().getByRole('heading', { name: 'Small Harbours' }).waitFor()
    expect(await alsoReading()).toEqual(['Northern Lights', 'Harvest Moon'])
    expect(await page.locator('.also-reading .section-hint').textContent()).toBe('recently opened first')

    const cards = page.locator('.also-reading-card')
    const first = (await cards.nth(0).boundingBox())!
    const second = (await cards.nth(1).boundingBox())!
    await page.mouse.move(first.x + first.width / 2, first.y + 60)
    await page.mouse.down()
    await page.mouse.move(second.x + second.width / 2 + 30, second.y + 60, { steps: 12 })
    await page.mouse.up()
    await expect.poll(alsoReading).toEqual(['Harvest Moon', 'Northern Lights'])
    await expect.poll(() => page.locator('.also-reading .section-hint').textContent()).toBe('your order')

    await page.reload()
    await card().getByRole('heading', { name: 'Small Harbours' }).waitFor()
    expect(await alsoReading()).toEqual(['Harvest Moon', 'Northern Lights'])

    await page.getByRole('button', { name: 'Options for Currently Reading' }).click()
    await page.getByRole('menuitem', { name: 'Sort by recently opened again' }).click()
    await expect.poll(alsoReading).toEqual(['Northern Lights', 'Harvest Moon'])
    expect(await page.locator('.also-reading .section-hint').textContent()).toBe('recently opened first')
  })
  it('keeps a book’s start in "Reading dates", and moves a book marked as finished to "Finished"', async () => {
    await page.getByRole('button', { name: 'More for Harvest Moon' }).first().click()
    await page.getByRole('menuitem', { name: 'Reading dates…' }).click()
    const dates = page.getByRole('dialog', { name: 'Reading dates' })
    await dates.getByText('Not finished yet').waitFor()
    const started = dates.getByLabel('Started')
    const today = await started.inputValue()
    expect(today).toMatch(/^\d{4}-\d{2}-\d{2}$/)
    expect(await started.getAttribute('max')).toBe(today)
    expect(await dates.locator('.reading-dates-summary').textContent()).toMatch(/^📅 Started [A-Z][a-z]{2} \d{1,2}, \d{4}$/)
    await started.fill('')
    await dates.getByRole('button', { name: 'Save' }).click()
    await dates.waitFor({ state: 'detached' })
    expect(await invoke('settings.get', { key: `book_started:${(await bookNamed('Harvest Moon')).id}` })).toBe('')

    program.answerDialogs([true])
    await page.getByRole('button', { name: 'More for Harvest Moon' }).first().click()
    await page.getByRole('menuitem', { name: 'Mark as finished…' }).click()
    const finished = page.getByRole('region', { name: /^Finished/ })
    // The grid draws only the cards on screen, and the To Read section stands above it.
    await finished.scrollIntoViewIfNeeded()
    await finished.getByRole('button', { name: 'Open Harvest Moon' }).waitFor()
    expect(await finished.locator('.book-card-dates').textContent()).toMatch(/^📅 Finished [A-Z][a-z]{2} \d{1,2}, \d{4}$/)
    expect(await alsoReading()).not.toContain('Harvest Moon')
  })
})
