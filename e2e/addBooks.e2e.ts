// Adding books in a web browser (browser mode as a reader meets it, with no file chooser of the program's
// own): the browser's file chooser for files and for a folder, files dropped on the page, a drop while a
// batch runs, and a book that the command-line tool adds beside the open page.
import { execFile } from 'node:child_process'
import { mkdirSync, mkdtempSync, readdirSync, rmSync, writeFileSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join, resolve } from 'node:path'
import { promisify } from 'node:util'
import { afterAll, beforeAll, describe, expect, it } from 'vitest'
import type { Browser, Page, Route } from 'playwright-core'
import { launchBrowser, serve, settle, type Served } from './harness'
import { progressSeen, recordProgress } from './importProgress'
import { epub, proseChapters } from './readerBooks'

let served: Served
let browser: Browser
let closeBrowser: () => Promise<void>
let work: string
let page: Page

beforeAll(async () => {
  // The program's own file chooser is not answered here: the page must use the browser's.
  delete process.env.TOMELIN_TEST_DIALOG_ANSWERS
  work = mkdtempSync(join(tmpdir(), 'tomelin-add-e2e-'))
  served = await serve()
  ;({ browser, close: closeBrowser } = await launchBrowser())
  await invoke('plugin:sql|load', { db: 'sqlite:leafnest.db' })
  await invoke('goals.set', { pages: 20 }) // no welcome dialog over the library
  const context = await browser.newContext({ viewport: { width: 1100, height: 760 }, reducedMotion: 'reduce' })
  page = await context.newPage()
  page.on('pageerror', (e) => console.error('page error:', e.message))
  // The first appearance sorts the library once; adding waits for that.
  const sorted = page.waitForResponse(
    (r) => r.url().endsWith('/invoke') && r.request().postDataJSON()?.name === 'genres.sortLibrary',
  )
  await page.goto(served.url)
  await page.getByRole('heading', { name: 'Your shelf is waiting' }).waitFor()
  await sorted
  await settle(page)
})

afterAll(async () => {
  await closeBrowser?.()
  await served?.stop()
  rmSync(work, { recursive: true, force: true })
})

const invoke = <T = unknown>(name: string, args: Record<string, unknown> = {}) => served.invoke<T>(name, args)

const isUpload = (url: URL) => url.pathname === '/upload'
const uploads = () => join(served.appData, 'app.leafnest.desktop', 'uploads')
const notice = () => page.getByTestId('import-notice')
const noticeLines = () => notice().locator('p').allTextContents()

// Closes the title check and the summary notice a batch ends with.
async function finishBatch(titles: number) {
  const dialog = page.getByRole('dialog', { name: titles === 1 ? 'Check the title' : `Check the titles of ${titles} books` })
  await dialog.getByRole('button', { name: 'Keep as found' }).click()
  await dialog.waitFor({ state: 'detached' })
  if ((await notice().count()) > 0) await page.getByRole('button', { name: 'Dismiss' }).click()
}


// Drags files over the page and drops them as a browser does: a DataTransfer holding files built from the
// given bytes. The drop overlay shows while they are over the page, unless a batch runs.
async function drop(files: { name: string; bytes: Buffer }[], overlay = true): Promise<void> {
  await page.evaluate((given) => {
    const data = new DataTransfer()
    for (const f of given) {
      const bytes = Uint8Array.from(atob(f.base64), (c) => c.charCodeAt(0))
      data.items.add(new File([bytes], f.name))
    }
    ;(window as unknown as { dragged: DataTransfer }).dragged = data
    const target = document.querySelector('.library-body')!
    target.dispatchEvent(new DragEvent('dragenter', { dataTransfer: data, bubbles: true, cancelable: true }))
    target.dispatchEvent(new DragEvent('dragover', { dataTransfer: data, bubbles: true, cancelable: true }))
  }, files.map((f) => ({ name: f.name, base64: f.bytes.toString('base64') })))
  if (overlay) await page.locator('.drop-overlay').getByText('Drop books to add them').waitFor()
  else {
    await settle(page)
    expect(await page.locator('.drop-overlay').count()).toBe(0)
  }
  const opened = await page.evaluate(() => {
    const data = (window as unknown as { dragged: DataTransfer }).dragged
    const event = new DragEvent('drop', { dataTransfer: data, bubbles: true, cancelable: true })
    document.querySelector('.library-body')!.dispatchEvent(event)
    return !event.defaultPrevented
  })
  expect(opened).toBe(false) // the browser never opens the dropped file in place of the program
  await page.locator('.drop-overlay').waitFor({ state: 'detached' })
}

describe('adding books in a web browser', () => {
  it('"Add books" opens the browser\'s file chooser and adds the chosen book through the import', async () => {
    const file = join(work, 'Harbour Lights.epub')
    writeFileSync(file, epub('Harbour Lights', proseChapters(2, 700)))
    await recordProgress(page)
    const chooser = page.waitForEvent('filechooser')
    await page.locator('.empty-library').getByRole('button', { name: 'Add books' }).click()
    const picked = await chooser
    expect(picked.isMultiple()).toBe(true)
    expect(await picked.element().getAttribute('accept')).toBe('.epub,.pdf,.mobi,.azw3,.azw,.fb2,.cbz,.txt')
    await picked.setFiles(file)

    await page.getByRole('dialog', { name: 'Check the title' }).waitFor()
    expect(await noticeLines()).toEqual(['✅ Added 1 book.'])
    const seen = await progressSeen(page)
    expect(seen[0]).toMatch(/^Copying 0 of 1… 0 KB of \d+ KB$/)
    expect(seen).toContain('Looking for books…')
    await finishBatch(1)
    await page.getByRole('button', { name: 'Open Harbour Lights' }).waitFor()
    const books = await invoke<{ title: string; file_name: string }[]>('library.list')
    expect(books.map((b) => [b.title, b.file_name])).toEqual([['Harbour Lights', 'Harbour Lights.epub']])
    // The copy sent for the import is gone once the book is in the library.
    await expect.poll(() => readdirSync(uploads())).toEqual([])
  })

  it('"Add a whole folder" sends the books of a folder and its subfolders', async () => {
    const folder = join(work, 'Shelf Two')
    mkdirSync(join(folder, 'older'), { recursive: true })
    writeFileSync(join(folder, '2 Low Tide.epub'), epub('Low Tide', proseChapters(1, 600)))
    writeFileSync(join(folder, 'older', '10 High Tide.epub'), epub('High Tide', proseChapters(1, 600)))
    writeFileSync(join(folder, 'cover.jpg'), 'not a book')
    const chooser = page.waitForEvent('filechooser')
    await page.getByRole('button', { name: 'Add books', exact: true }).first().click()
    await page.getByRole('menuitem', { name: /Add a whole folder/ }).click()
    const picked = await chooser
    expect(await picked.element().evaluate((e) => (e as HTMLInputElement).webkitdirectory)).toBe(true)
    await picked.setFiles(folder)

    const dialog = page.getByRole('dialog', { name: 'Check the titles of 2 books' })
    await dialog.waitFor()
    expect(await noticeLines()).toEqual(['✅ Added 2 books.'])
    // The folder is walked as on disk: by name, subfolders included.
    expect(await dialog.locator('.title-check-file').allTextContents()).toEqual(['2 Low Tide.epub', '10 High Tide.epub'])
    await finishBatch(2)
    await page.getByRole('button', { name: 'Open High Tide' }).waitFor()
  })

  it('adds files dropped on the page, and says why a drop during a batch was not added', async () => {
    // The first drop's file is held on its way until the second drop came.
    let hold: Route | null = null
    const held = new Promise<void>((done) =>
      page.route(isUpload, (route) => {
        if (hold) return route.continue()
        hold = route
        done()
      }),
    )
    await drop([{ name: 'Dropped Stars.epub', bytes: epub('Dropped Stars', proseChapters(1, 600)) }])
    await held
    expect(await page.getByTestId('import-progress').textContent()).toMatch(/^Copying 0 of 1… \d+ KB of \d+ KB$/)
    expect(await page.locator('.import-current').textContent()).toBe('Dropped Stars.epub')

    // No overlay invites a drop while a batch runs.
    await drop([{ name: 'Too Soon.epub', bytes: epub('Too Soon', proseChapters(1, 600)) }], false)
    const busyNote = "⚠️ Tomelin was still adding books, so what you dropped wasn't added. Drop it again when that's done."
    await expect.poll(noticeLines).toEqual([busyNote])

    await (hold as Route | null)!.continue()
    await page.getByRole('dialog', { name: 'Check the title' }).waitFor()
    // The note stays in the batch's own notice.
    expect(await noticeLines()).toEqual(['✅ Added 1 book.', busyNote])
    await finishBatch(1)
    const titles = (await invoke<{ title: string }[]>('library.list')).map((b) => b.title)
    expect(titles).toContain('Dropped Stars')
    expect(titles).not.toContain('Too Soon')
    await page.unroute(isUpload)
  })

  it('stops sending files with "Stop", and counts the files not sent as not added', async () => {
    let hold: Route | null = null
    const held = new Promise<void>((done) =>
      page.route(isUpload, (route) => {
        hold = route
        done()
      }),
    )
    await drop([
      { name: 'Never Sent.epub', bytes: epub('Never Sent', proseChapters(1, 600)) },
      { name: 'Not Either.epub', bytes: epub('Not Either', proseChapters(1, 600)) },
    ])
    await held
    await page.getByRole('button', { name: 'Stop' }).click()
    await expect
      .poll(noticeLines)
      .toEqual(['⚠️ Stopped: 2 books were not added. Add them again any time; books already in your library are skipped.'])
    expect(await page.getByTestId('import-progress').count()).toBe(0)
    await (hold as Route | null)!.abort().catch(() => {}) // the browser already gave the request up
    await page.unroute(isUpload)
    const titles = (await invoke<{ title: string }[]>('library.list')).map((b) => b.title)
    expect(titles).not.toContain('Never Sent')
    expect(titles).not.toContain('Not Either')
    await page.getByRole('button', { name: 'Dismiss' }).click()
  })

  it('names a dropped file the program could not take, and adds the others', async () => {
    await drop([
      { name: 'Bell\u0007.epub', bytes: epub('Bell', proseChapters(1, 600)) },
      { name: 'Kept Well.epub', bytes: epub('Kept Well', proseChapters(1, 600)) },
    ])
    await page.getByRole('dialog', { name: 'Check the title' }).waitFor()
    expect(await noticeLines()).toEqual(['✅ Added 1 book.', '⚠️ Couldn\'t add "Bell\u0007.epub" (The file name can\'t be used).'])
    await finishBatch(1)
  })

  it('shows a book the command-line tool adds beside the open page, without a reload', async () => {
    const file = join(work, 'Beside.epub')
    writeFileSync(file, epub('Written Beside', proseChapters(1, 600)))
    const cli = process.env.TOMELIN_CLI ?? join(resolve(import.meta.dirname, '..'), 'build/cli/tomelin-cli')
    const navigations: string[] = []
    page.on('framenavigated', (f) => navigations.push(f.url()))
    await promisify(execFile)(cli, ['import', file], { env: { ...process.env, APPDATA: served.appData } })
    await page.getByRole('button', { name: 'Open Written Beside' }).waitFor()
    expect(navigations).toEqual([])
  })
})
