// The reader's own screens around a book that cannot be read: the error screen of a damaged or missing
// file, with its way back and its way out of the library, and an empty text file, which has nothing to
// count.
import { readFileSync, rmSync, writeFileSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import { describe, expect, it } from 'vitest'
import type { Page } from 'playwright-core'
import { addBook, readerProgramForTests } from './readerHarness'

// The question box of browser mode answers from this file (see the dialog answers of browser mode).
const answers = join(tmpdir(), `tomelin-reader-screens-${process.pid}.json`)
writeFileSync(answers, '[]')
process.env.TOMELIN_TEST_DIALOG_ANSWERS = answers

const { server, newPage } = readerProgramForTests()

async function openFailing(bookId: string): Promise<Page> {
  const page = await newPage()
  await page.goto(`${server.url}/testbed/reader.html?token=${server.token}&book=${bookId}`)
  await page.getByRole('heading', { name: "This book couldn't be opened" }).waitFor({ timeout: 30_000 })
  return page
}

const liveBook = async (id: string) =>
  (
    await server.invoke<unknown[]>('plugin:sql|select', {
      db: 'sqlite:leafnest.db',
      query: 'SELECT id FROM books WHERE id = $1 AND deleted_at IS NULL',
      values: [id],
    })
  ).length

describe('the error screen', () => {
  it('tells why a damaged PDF or a missing file cannot be opened, and leads back to the library', async () => {
    const cases = [
      { what: 'damaged PDF', bytes: Buffer.from('%PDF-1.4\nthis is not really a PDF at all\n'), format: 'pdf', message: /./ },
      { what: 'empty file', bytes: Buffer.alloc(0), format: 'epub', message: /^File not found$/ },
      { what: 'missing file', bytes: null, format: 'epub', message: /^File not found$/ },
    ]
    for (const { what, bytes, format, message } of cases) {
      const id = await addBook(server, { title: `Broken ${format}`, format, bytes: bytes ?? 'gone' })
      if (!bytes) rmSync(join(server.dataFolder, 'books', `${id}.${format}`))
      const page = await openFailing(id)
      const screen = page.locator('.reader-error')
      expect(await screen.locator('p').first().textContent(), what).toMatch(message)
      const buttons = screen.getByRole('button')
      expect(await buttons.allTextContents(), what).toEqual(['Back to library', 'Remove from library'])
      for (const button of await buttons.all()) expect(await button.getAttribute('class'), what).toMatch(/\bbutton\b/)
      await screen.getByRole('button', { name: 'Back to library' }).click()
      await page.locator('#reopen').waitFor()
      expect(await liveBook(id), what).toBe(1)
      await page.close()
    }
  })

  it('removes the book from the library only after "Remove" in the warning', async () => {
    const id = await addBook(server, { title: 'Gone Astray', format: 'epub', bytes: Buffer.alloc(0) })
    const page = await openFailing(id)
    const remove = page.getByRole('button', { name: 'Remove from library' })

    writeFileSync(answers, '[false]')
    await remove.click()
    await expect.poll(() => readFileSync(answers, 'utf8')).toBe('[]')
    expect(await page.locator('#reopen').count()).toBe(0)
    expect(await liveBook(id)).toBe(1)

    writeFileSync(answers, '[true]')
    await remove.click()
    await page.locator('#reopen').waitFor()
    expect(await liveBook(id)).toBe(0)
    await page.close()
  })
})

describe('an empty text file', () => {
  it('opens on its one page without a countdown, since there is nothing to count', async () => {
    const id = await addBook(server, { title: 'Nothing Here', format: 'txt', bytes: '  \n\n \n' })
    const page = await newPage()
    const paged = page.waitForResponse((r) => r.url().endsWith('/invoke') && r.request().postDataJSON()?.name === 'tracker.page')
    await page.goto(`${server.url}/testbed/reader.html?token=${server.token}&book=${id}`)
    await page.waitForSelector('body[data-reader-ready="1"]', { timeout: 30_000 })
    await paged
    expect(await server.invoke('tracker.status')).toEqual({ bookId: id, remainingMs: null })
    expect(await page.getByTestId('reading-countdown').count()).toBe(0)
    await page.close()
  })
})
