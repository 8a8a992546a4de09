// Book Study in the real program (browser mode): the study schedule dialog of a finished book saves its
// suggested reviews, the library's Book Study section shows the next one, the reminder agent receives
// every planned study time, and a due session brings the "Time to study" notice and "Mark as studied".
import { existsSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import type { Browser, Page } from 'playwright-core'
import { afterAll, beforeAll, describe, expect, it } from 'vitest'
import { launchBrowser, serve, type Served } from './harness'
import { epub, proseChapters } from './readerBooks'

let served: Served
let browser: Browser
let closeBrowser: () => Promise<void>
let work: string
let page: Page
let bookId: string

const invoke = <T = unknown>(name: string, args: Record<string, unknown> = {}) => served.invoke<T>(name, args)
const remindersFile = () => join(served.appData, 'app.leafnest.desktop', 'study-reminders.json')
const storedReminders = (): { id: string; at: number; local: string; title: string; body: string }[] =>
  existsSync(remindersFile()) ? JSON.parse(readFileSync(remindersFile(), 'utf8')) : []

beforeAll(async () => {
  work = mkdtempSync(join(tmpdir(), 'tomelin-study-e2e-'))
  served = await serve()
  ;({ browser, close: closeBrowser } = await launchBrowser())
  await invoke('goals.set', { pages: 20 })
  const path = join(work, 'book.epub')
  writeFileSync(path, epub('The Quiet Sea', proseChapters(2, 3000)))
  await invoke('library.import', { paths: [path] })
  bookId = (await invoke<{ id: string; title: string }[]>('library.list')).find((b) => b.title === 'The Quiet Sea')!.id
  // Finished two hours ago: the reviews count from the finish.
  await invoke('plugin:sql|execute', {
    db: 'sqlite:leafnest.db',
    query: "UPDATE books SET finished_at = strftime('%Y-%m-%dT%H:%M:%fZ', 'now', '-2 hours') WHERE id = $1",
    values: [bookId],
  })
  page = await browser.newPage({ viewport: { width: 1100, height: 1000 }, reducedMotion: 'reduce' })
  page.on('pageerror', (e) => console.error('page error:', e.message))
  await page.goto(served.url)
  await page.getByRole('region', { name: /^Finished/ }).waitFor()
}, 120_000)

afterAll(async () => {
  await closeBrowser?.()
  await served?.stop()
  rmSync(work, { recursive: true, force: true })
})

describe('Book Study', () => {
  it('plans the suggested reviews of a finished book and hands them to the reminder agent', async () => {
    await page.getByRole('button', { name: 'More for The Quiet Sea' }).first().click()
    await page.getByRole('menuitem', { name: 'Study schedule…' }).click()
    const dialog = page.getByRole('dialog', { name: 'Study schedule' })
    await dialog.getByRole('heading', { name: 'Suggested schedule' }).waitFor()
    const boxes = dialog.locator('.study-suggested input[type=checkbox]')
    await expect.poll(() => boxes.count()).toBe(8)
    expect(await dialog.locator('.study-suggested li label').first().textContent()).toBe(' Review 1 · day 1')
    expect(await dialog.locator('.study-count').textContent()).toBe('8 new study times')
    // Keep three: untick all, then tick the first three.
    await dialog.getByRole('button', { name: 'Untick all' }).click()
    expect(await dialog.locator('.study-count').textContent()).toBe(
      'Tomelin reminds you at each study time, even when it is closed.',
    )
    expect(await dialog.getByRole('button', { name: 'Save schedule' }).isDisabled()).toBe(true)
    for (let i = 0; i < 3; i++) await boxes.nth(i).check()
    await dialog.getByRole('combobox', { name: 'How long to study at Review 1' }).selectOption('45')
    await dialog.getByLabel('Also add the new study times to Google Calendar').uncheck()
    // An own time in the past is refused.
    await dialog.getByLabel('Your own study time').fill('2020-01-01T10:00')
    await dialog.getByRole('button', { name: '+ Add' }).click()
    await dialog.getByText('Pick a day and time that is still to come.').waitFor()
    await dialog.getByRole('button', { name: 'Save schedule' }).click()
    await dialog.waitFor({ state: 'detached' })

    const section = page.getByRole('region', { name: 'Book Study' })
    await section.waitFor()
    expect(await section.locator('.book-study-when').textContent()).toMatch(/^⏳ Study in (\d+ d|\d+ h)/)
    expect(await section.locator('.book-study-what').textContent()).toBe('Review 1 · 45 min')

    await expect.poll(() => storedReminders().length, { timeout: 10_000 }).toBe(3)
    const [first] = storedReminders()
    expect(Object.keys(first)).toEqual(['id', 'at', 'local', 'title', 'body'])
    expect(first.title).toBe('Time to study')
    expect(first.body).toBe('The Quiet Sea · Review 1 · 45 min')
    expect(first.local).toMatch(/^\d{4}-\d{2}-\d{2}T19:00:00$/)

    // Opened again: the planned rows, and only the other five reviews are offered.
    await page.getByRole('button', { name: 'More for The Quiet Sea' }).first().click()
    await page.getByRole('menuitem', { name: 'Study schedule…' }).click()
    await dialog.getByRole('heading', { name: 'Add suggested reviews' }).waitFor()
    await expect.poll(() => dialog.getByTestId('study-planned-row').count()).toBe(3)
    expect(await dialog.locator('.study-suggested input[type=checkbox]').count()).toBe(5)
    await dialog.getByRole('button', { name: 'Remove Review 3' }).click()
    await expect.poll(() => dialog.getByTestId('study-planned-row').count()).toBe(2)
    await dialog.getByRole('button', { name: 'Cancel' }).click()
    await expect.poll(() => storedReminders().length, { timeout: 10_000 }).toBe(2)
  })

  it('shows a due session as "Time to study" and marks it studied from the book menu', async () => {
    const due = new Date(Date.now() - 26 * 3600_000).toISOString()
    await invoke('study.save', { bookId, items: [{ at: due, label: 'Study' }], maintenanceMonths: 6 })
    await page.reload()
    const notice = page.getByTestId('study-notice')
    await notice.waitFor()
    expect(await notice.textContent()).toContain('The Quiet Sea · Study · due since yesterday')
    const section = page.getByRole('region', { name: 'Book Study' })
    expect(await section.locator('.book-study-when').textContent()).toBe('📚 Study due since yesterday')
    await notice.getByRole('button', { name: 'Later' }).click()
    await notice.waitFor({ state: 'detached' })

    await page.getByRole('button', { name: 'More for The Quiet Sea' }).first().click()
    await page.getByRole('menuitem', { name: 'Mark as studied' }).click()
    await page.getByText(/^✅ Studied “The Quiet Sea”\. Next: Review 1 on /).waitFor()
    await expect.poll(() => section.locator('.book-study-what').textContent()).toBe('Review 1 · 45 min')
  })

  it('saves a focus playlist link from the reader’s menu, refusing links off YouTube', async () => {
    await page.getByRole('button', { name: 'Your menu' }).click()
    await page.getByRole('menuitem', { name: 'Add your focus playlist (YouTube)' }).click()
    const form = page.getByRole('dialog', { name: 'Focus playlist' })
    await form.getByLabel('Focus playlist link').fill('https://vimeo.com/123456789')
    await form.getByRole('button', { name: 'Save and play' }).click()
    await form.getByText('Paste the link to a YouTube playlist or video (youtube.com, music.youtube.com or youtu.be).').waitFor()
    await form.getByLabel('Focus playlist link').fill('  youtu.be/dQw4w9WgXcQ ')
    await form.getByRole('button', { name: 'Save and play' }).click()
    await form.waitFor({ state: 'detached' })
    expect(await invoke('settings.get', { key: 'focus_playlist' })).toBe('youtu.be/dQw4w9WgXcQ')
    await page.getByRole('button', { name: 'Your menu' }).click()
    await page.getByRole('menuitem', { name: '▶ Open focus playlist' }).waitFor()
    await page.keyboard.press('Escape')
  })
})
