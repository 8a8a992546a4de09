// Adding and removing books on the library page, in the real program: browser mode with a fresh data
// folder, a folder of generated books, and the file chooser and question box answered from a test file
// (TOMELIN_TEST_DIALOG_ANSWERS; browser mode has no native dialogs of its own), and batches held at TOMELIN_TEST_IMPORT_GATE.
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import { afterAll, beforeAll, describe, expect, it } from 'vitest'
import type { Browser, Page } from 'playwright-core'
import { launchBrowser, serve, settle, type Served } from './harness'
import { progressSeen, recordProgress } from './importProgress'
import { epub, plainText, proseChapters } from './readerBooks'

let served: Served
let browser: Browser
let closeBrowser: () => Promise<void>
let work: string
let answersFile: string
let importGate: string

beforeAll(async () => {
  work = mkdtempSync(join(tmpdir(), 'tomelin-library-e2e-'))
  answersFile = join(work, 'dialog-answers.json')
  writeFileSync(answersFile, '[]')
  process.env.TOMELIN_TEST_DIALOG_ANSWERS = answersFile
  importGate = join(work, 'import-gate')
  process.env.TOMELIN_TEST_IMPORT_GATE = importGate
  served = await serve()
  ;({ browser, close: closeBrowser } = await launchBrowser())
  await invoke('plugin:sql|load', { db: 'sqlite:leafnest.db' })
  await invoke('goals.set', { pages: 20 }) // no welcome dialog over the library
})

afterAll(async () => {
  rmSync(importGate, { force: true }) // a batch still held goes on, so the program can stop
  await closeBrowser?.()
  await served?.stop()
  rmSync(work, { recursive: true, force: true })
})

const invoke = <T = unknown>(name: string, args: Record<string, unknown> = {}) => served.invoke<T>(name, args)

interface Book {
  id: string
  title: string
  file_name: string
  stored_path: string
}
const library = () => invoke<Book[]>('library.list')

function answerDialogs(...answers: unknown[]) {
  writeFileSync(answersFile, JSON.stringify(answers))
}



let page: Page
const dialogQuestions: Record<string, unknown>[] = []
let views = 0

describe('the library page', () => {
  it('shows the empty library, sorts once on first appearance, and closes the sort notice after 3 s', async () => {
    const context = await browser.newContext({ viewport: { width: 1100, height: 760 }, reducedMotion: 'reduce' })
    page = await context.newPage()
    page.on('pageerror', (e) => console.error('page error:', e.message))
    page.on('request', (request) => {
      if (!request.url().endsWith('/invoke')) return
      const body = request.postDataJSON() as { name: string; args: Record<string, unknown> }
      if (body.name.startsWith('plugin:dialog|')) dialogQuestions.push({ name: body.name, ...body.args })
      if (body.name === 'library.view') views++
    })
    // The page's timers move only when the test moves them.
    await page.clock.install({ time: new Date('2026-03-02T10:00:00') })
    await page.clock.pauseAt(new Date('2026-03-02T10:00:01'))
    const sorted = () =>
      page.waitForResponse((r) => r.url().endsWith('/invoke') && r.request().postDataJSON()?.name === 'genres.sortLibrary')
    let sort = sorted()
    await page.goto(served.url)
    await page.getByRole('heading', { name: 'Your shelf is waiting' }).waitFor()
    await page.getByText('Add your first book').waitFor()
    await page
      .getByText(
        'Drag books (or a whole folder of them) onto this window, or choose them here. EPUB, PDF, MOBI, AZW3, FB2, CBZ and TXT files work.',
      )
      .waitFor()
    expect(await page.locator('.empty-library button').allTextContents()).toEqual(['📄Add books', '📁Add a folder'])
    expect(await page.locator('.brand').textContent()).toBe('Tomelin')

    // The library was never sorted: the page sorts it once, and without books has nothing to say.
    const notice = page.getByTestId('import-notice')
    await sort
    await settle(page)
    expect(await invoke('settings.get', { key: 'auto_sort_version' })).toBe('3')
    expect(await notice.count()).toBe(0)
    // The first visit asked for the view once: neither the page's own writes nor a sort that moved
    // nothing read it again.
    await page.clock.runFor(1000)
    await settle(page)
    expect(views).toBe(1)

    // With a book the sort says what it did, and that notice closes by itself after 3 s.
    const placed = { id: 'placed-by-hand', title: 'Placed by Hand' }
    await invoke('plugin:sql|execute', {
      db: 'sqlite:leafnest.db',
      query:
        'INSERT INTO books (id, title, author, format, file_name, file_hash, file_size, stored_path, genre, genre_is_manual, added_at, updated_at) ' +
        "VALUES ($1, $2, '', 'txt', 'placed.txt', $1, 1, 'books/placed.txt', 'Uncategorized', 1, $3, $3)",
      values: [placed.id, placed.title, new Date().toISOString()],
    })
    await invoke('settings.put', { key: 'auto_sort_version', value: '2' })
    sort = sorted()
    await page.reload()
    await sort
    await expect.poll(() => notice.textContent()).toBe('✅ Every book is already on the right shelf.')
    await page.clock.runFor(2999)
    await settle(page)
    expect(await notice.count()).toBe(1)
    await page.clock.runFor(1)
    await settle(page)
    expect(await notice.count()).toBe(0)
    await invoke('plugin:sql|execute', { db: 'sqlite:leafnest.db', query: 'DELETE FROM books WHERE id = $1', values: [placed.id] })
    await page.reload()
    await page.getByRole('heading', { name: 'Your shelf is waiting' }).waitFor()

    const addBooks = page.getByRole('button', { name: 'Add books', exact: true }).first()
    await addBooks.click()
    const items = page.getByRole('menuitem')
    expect(await items.allTextContents()).toEqual([
      '📄 Choose book files…Pick as many as you like: Ctrl+A selects them all',
      '📁 Add a whole folder…Every book in it and its subfolders',
    ])
    await page.keyboard.press('Escape')
  })

  it('adds a folder: progress, the summary with its notes, and the title check', async () => {
    const folder = join(work, 'My Books')
    mkdirSync(join(folder, 'sub', 'deeper'), { recursive: true })
    const river = epub('River Mills', proseChapters(2, 800))
    writeFileSync(join(folder, 'copy of river.epub'), river)
    writeFileSync(join(folder, 'River Mills.epub'), river) // the same bytes: already in the library
    writeFileSync(join(folder, '2 Quiet Farms.txt'), plainText('Quiet Farms', 3000))
    writeFileSync(join(folder, 'sub', 'deeper', 'Barley.epub'), epub('Barley and Rye', proseChapters(1, 600)))
    writeFileSync(join(folder, 'broken.epub'), '')
    writeFileSync(join(folder, 'notes.md'), '# not a book')
    answerDialogs(folder)

    await recordProgress(page)
    await page.getByRole('button', { name: 'Add books', exact: true }).first().click()
    await page.getByRole('menuitem', { name: /Add a whole folder/ }).click()

    const dialog = page.getByRole('dialog', { name: 'Check the titles of 3 books' })
    await dialog.waitFor()
    expect(dialogQuestions.at(-1)).toEqual({
      name: 'plugin:dialog|open',
      directory: true,
      title: 'Add every book in a folder (and its subfolders)',
    })
    expect((await progressSeen(page))[0]).toBe('Looking for books…')
    expect(await page.getByTestId('import-progress').count()).toBe(0)

    const notice = page.getByTestId('import-notice')
    expect(await notice.locator('p').allTextContents()).toEqual([
      '✅ Added 3 books.',
      '⚠️ "River Mills" is already in your library, so it was skipped.',
      '⚠️ "broken.epub" couldn\'t be read (File not found).',
    ])

    // The title check: one field per added book, in the order they were added, the first one focused.
    expect(await dialog.getByText('These are the titles Tomelin found. Change any that aren’t right.').count()).toBe(1)
    const fields = dialog.getByRole('textbox')
    expect(await dialog.locator('.title-check-file').allTextContents()).toEqual([
      '2 Quiet Farms.txt',
      'copy of river.epub',
      'Barley.epub',
    ])
    const added = await library()
    const titleOf = (file: string) => added.find((b) => b.file_name === file)!.title
    expect(await fields.evaluateAll((els) => els.map((e) => (e as HTMLInputElement).value))).toEqual([
      titleOf('2 Quiet Farms.txt'),
      'River Mills',
      'Barley and Rye',
    ])
    expect(await fields.first().evaluate((e) => e === document.activeElement)).toBe(true)
    expect(await fields.first().getAttribute('placeholder')).toBe('Book title')

    const save = dialog.getByRole('button', { name: 'Save titles' })
    const farms = dialog.getByRole('textbox', { name: '2 Quiet Farms.txt' })
    await farms.fill('   ')
    expect(await save.isDisabled()).toBe(true)
    await farms.fill('x'.repeat(250))
    expect((await farms.inputValue()).length).toBe(200)
    await farms.fill('  The Quiet Farms  ')
    expect(await save.isDisabled()).toBe(false)
    await save.click()
    await dialog.waitFor({ state: 'detached' })

    const after = await library()
    expect(after.map((b) => b.title).sort()).toEqual(['Barley and Rye', 'River Mills', 'The Quiet Farms'])
    await page.getByRole('button', { name: 'Open The Quiet Farms' }).waitFor()

    // With notes the notice stays until it is dismissed.
    await page.clock.runFor(10_000)
    await settle(page)
    expect(await notice.count()).toBe(1)
    await notice.locator('..').getByRole('button', { name: 'Dismiss' }).click()
    expect(await notice.count()).toBe(0)
  })

  it('shows each file while adding, stops between files, and keeps the found title', async () => {
    // Each file waits while the gate file exists: the batch is seen adding its first file, and stopped.
    const held = join(work, 'Held Back.txt')
    writeFileSync(held, plainText('Held Back', 2000))
    writeFileSync(importGate, '')
    const first = join(work, 'first.epub')
    const second = join(work, 'second.epub')
    writeFileSync(first, epub('First Light', proseChapters(1, 500)))
    writeFileSync(second, epub('Second Wind', proseChapters(1, 500)))
    answerDialogs([held, first, second])

    await recordProgress(page)
    const addBooks = page.getByRole('button', { name: 'Add books', exact: true }).first()
    await addBooks.click()
    await page.getByRole('menuitem', { name: /Choose book files/ }).click()

    // The first file is on its way in.
    const progress = page.getByTestId('import-progress')
    await expect.poll(() => progress.textContent()).toBe('Adding 0 of 3…')
    const current = page.locator('.import-current')
    expect(await current.textContent()).toBe('Held Back.txt')
    expect(await current.evaluate((e) => e.getAttribute('title') ?? (e as HTMLElement).dataset.tip)).toBe('Held Back.txt')
    expect(await page.getByRole('progressbar').getAttribute('aria-valuenow')).toBe('0')
    expect(await addBooks.isDisabled()).toBe(true)
    expect(dialogQuestions.at(-1)).toEqual({
      name: 'plugin:dialog|open',
      multiple: true,
      filters: [{ name: 'Books', extensions: ['epub', 'pdf', 'mobi', 'azw3', 'azw', 'fb2', 'cbz', 'txt'] }],
    })

    // The gate opens only once the program has taken the stop.
    const stopTaken = page.waitForResponse(
      (r) => new URL(r.url()).pathname === '/invoke' && (r.request().postData() ?? '').includes('"library.stopImport"'),
    )
    await page.getByRole('button', { name: 'Stop' }).click()
    await stopTaken
    rmSync(importGate)

    const dialog = page.getByRole('dialog', { name: 'Check the title' })
    await dialog.waitFor()
    expect(await page.getByTestId('import-notice').locator('p').allTextContents()).toEqual([
      '✅ Added 1 book.',
      '⚠️ Stopped: 2 books were not added. Add them again any time; books already in your library are skipped.',
    ])
    expect(await dialog.getByText('This is the title Tomelin found. Change it if it isn’t right.').count()).toBe(1)
    const found = await dialog.getByRole('textbox').inputValue()
    await dialog.getByRole('textbox').fill('Something else')
    await dialog.getByRole('button', { name: 'Keep as found' }).click()
    await dialog.waitFor({ state: 'detached' })
    expect(await addBooks.isDisabled()).toBe(false)
    const titles = (await library()).map((b) => b.title)
    expect(titles).toContain(found)
    expect(titles).not.toContain('Something else')
    expect(titles).not.toContain('First Light')
  })

  it('removes a book only after "Remove" in the warning', async () => {
    const book = (await library()).find((b) => b.title === 'River Mills')!
    expect(existsSync(join(served.appData, 'app.leafnest.desktop', book.stored_path))).toBe(true)
    const menu = page.getByRole('button', { name: 'More for River Mills' })

    answerDialogs(false)
    await menu.click()
    expect(await page.getByRole('menu').locator('.menu-heading').textContent()).toBe('EPUB book')
    await page.getByRole('menuitem', { name: 'Remove from library' }).click()
    await expect.poll(() => readFileSync(answersFile, 'utf8')).toBe('[]')
    expect(dialogQuestions.at(-1)).toEqual({
      name: 'plugin:dialog|ask',
      title: 'Remove book',
      kind: 'warning',
      okLabel: 'Remove',
      cancelLabel: 'Keep',
      message:
        'Remove "River Mills" from your library?\n\nYour original file is not touched. You can add the book again later.',
    })
    await settle(page)
    expect((await library()).some((b) => b.id === book.id)).toBe(true)

    answerDialogs(true)
    await menu.click()
    await page.getByRole('menuitem', { name: 'Remove from library' }).click()
    await page.getByRole('button', { name: 'Open River Mills' }).waitFor({ state: 'detached' })
    expect((await library()).some((b) => b.id === book.id)).toBe(false)
    expect(existsSync(join(served.appData, 'app.leafnest.desktop', book.stored_path))).toBe(false)
    // The reader's own copy is never touched.
    expect(existsSync(join(work, 'My Books', 'River Mills.epub'))).toBe(true)
  })

  it('opens a book in the reader from its cover', async () => {
    await page.getByRole('button', { name: 'Open Barley and Rye' }).click()
    await page.locator('.library-page').waitFor({ state: 'detached' })
    await page.context().close()
  })

  it('follows local writes during its first 4 seconds only', async () => {
    const context = await browser.newContext({ viewport: { width: 1100, height: 760 } })
    page = await context.newPage()
    await page.clock.install({ time: new Date('2026-03-03T10:00:00') })
    await page.clock.pauseAt(new Date('2026-03-03T10:00:01'))
    let calling = 0
    page.on('request', (r) => r.url().includes('/invoke') && calling++)
    const done = (r: { url(): string }) => r.url().includes('/invoke') && calling--
    page.on('requestfinished', done)
    page.on('requestfailed', done)
    await page.goto(served.url)
    await page.getByRole('button', { name: 'Open The Quiet Farms' }).waitFor()
    // The page's own start-up commands (title repair, the sort check) have ended: a change announced while
    // one of them runs is taken for the page's own.
    for (let quiet = 0; quiet < 3; ) {
      await settle(page)
      quiet = calling === 0 ? quiet + 1 : 0
    }
    // A second connection to the program's events tells when a change has been announced.
    await page.evaluate(() => {
      const w = window as unknown as { changes: number }
      w.changes = 0
      const token = sessionStorage.getItem('tomelin.serveToken') ?? ''
      new EventSource(`/events?token=${encodeURIComponent(token)}`).addEventListener('local-change', () => w.changes++)
    })
    const changes = () => page.evaluate(() => (window as unknown as { changes: number }).changes)
    const farms = (await library()).find((b) => b.title === 'The Quiet Farms')!

    // Renamed from elsewhere in the first seconds: the page reloads on its own.
    await invoke('library.rename', { id: farms.id, title: 'Farms at Dawn' })
    const dawn = page.getByRole('button', { name: 'Open Farms at Dawn' })
    await expect
      .poll(async () => {
        await page.clock.runFor(100)
        return dawn.count()
      })
      .toBe(1)

    // Later writes wait for the next reload.
    await page.clock.runFor(4000)
    const seen = await changes()
    await invoke('library.rename', { id: farms.id, title: 'Farms at Dusk' })
    await expect.poll(changes).toBeGreaterThan(seen)
    await page.clock.runFor(1000)
    await settle(page)
    expect(await page.getByRole('button', { name: 'Open Farms at Dusk' }).count()).toBe(0)
    expect(await dawn.count()).toBe(1)
    await context.close()
  })

  it('shows a shelf the reader made even while it is empty', async () => {
    await invoke('shelves.create', { name: 'Keep for Later' })
    const context = await browser.newContext({ viewport: { width: 1100, height: 760 } })
    page = await context.newPage()
    await page.goto(served.url)
    const shelf = page.getByRole('region', { name: 'Keep for Later' })
    await shelf.getByText('Drag a book here to put it on this shelf.').waitFor()
    expect(await shelf.locator('.shelf-count').textContent()).toBe('0')
    // An empty built-in shelf stays hidden.
    expect(await page.getByRole('region', { name: 'Financial Advice' }).count()).toBe(0)
    await context.close()
  })

  it('draws covers from their addresses, never from pictures in the answers', async () => {
    // A 1×1 PNG as the import stores covers: a data URL in the book row.
    const picture =
      'data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg=='
    await invoke('plugin:sql|execute', {
      db: 'sqlite:leafnest.db',
      query:
        'INSERT INTO books (id, title, author, format, file_name, file_hash, file_size, stored_path, genre, cover_data, added_at, updated_at) ' +
        "VALUES ('with-cover', 'Painted Cover', '', 'txt', 'p.txt', 'painted', 1, 'books/p.txt', 'Fiction', $1, $2, $2)",
      values: [picture, new Date().toISOString()],
    })
    const listed = await invoke<{ id: string; coverUrl: string | null }[]>('library.list')
    const address = listed.find((b) => b.id === 'with-cover')?.coverUrl
    expect(address).toMatch(/^\/covers\/with-cover\?v=/)
    expect(JSON.stringify(listed)).not.toContain('base64')

    const context = await browser.newContext({ viewport: { width: 1100, height: 760 } })
    page = await context.newPage()
    await page.goto(served.url)
    const cover = page.getByRole('button', { name: 'Open Painted Cover' }).locator('img')
    await cover.waitFor()
    await expect.poll(() => cover.evaluate((img: HTMLImageElement) => img.complete && img.naturalWidth)).toBe(1)
    // The first visit's sort may have touched the book since: the address follows its row.
    const src = (await cover.getAttribute('src')) ?? ''
    expect(src).toMatch(/^\/covers\/with-cover\?v=[^&]+&token=/)
    // Without the token the address answers nothing.
    expect((await fetch(new URL(src.replace(/&token=.*/, ''), served.url))).status).toBe(403)
    await context.close()
  })
})
