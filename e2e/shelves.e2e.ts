// The shelves of the library page in the real program (browser mode): making, renaming, ordering and
// deleting shelves, and putting books on them from the book menu and by dragging.
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import type { Browser, Page } from 'playwright-core'
import { afterAll, beforeAll, describe, expect, it } from 'vitest'
import { launchBrowser, serve, settle, type Served } from './harness'
import { plainText } from './readerBooks'

let served: Served
let browser: Browser
let closeBrowser: () => Promise<void>
let work: string
let answersFile: string
let page: Page
const asked: string[] = []

interface Book {
  id: string
  title: string
  genre: string
}
const invoke = <T = unknown>(name: string, args: Record<string, unknown> = {}) => served.invoke<T>(name, args)
const books = () => invoke<Book[]>('library.list')
const bookNamed = async (title: string) => (await books()).find((b) => b.title === title)!

beforeAll(async () => {
  work = mkdtempSync(join(tmpdir(), 'tomelin-shelves-e2e-'))
  answersFile = join(work, 'dialog-answers.json')
  writeFileSync(answersFile, '[]')
  process.env.TOMELIN_TEST_DIALOG_ANSWERS = answersFile
  served = await serve()
  ;({ browser, close: closeBrowser } = await launchBrowser())
  await invoke('goals.set', { pages: 20 })
  const paths = ['Winter Light', 'Salt Roads', 'Quiet Hours'].map((title) => {
    const path = join(work, `${title}.txt`)
    writeFileSync(path, plainText(title, 2000))
    return path
  })
  await invoke('library.import', { paths })
  await invoke('shelves.seed')
  await invoke('genres.sortLibrary')
  for (const b of await books()) await invoke('shelves.moveBook', { bookId: b.id, shelfId: 'genre:uncategorized' })
  page = await browser.newPage({ viewport: { width: 1100, height: 1600 }, reducedMotion: 'reduce' })
  page.on('pageerror', (e) => console.error('page error:', e.message))
  page.on('request', (request) => {
    if (!request.url().endsWith('/invoke')) return
    const body = request.postDataJSON() as { name: string; args: { message?: string } }
    if (body.name === 'plugin:dialog|ask') asked.push(body.args.message ?? '')
  })
  await page.goto(served.url)
  await page.getByRole('region', { name: 'Uncategorized' }).waitFor()
}, 120_000)

afterAll(async () => {
  await closeBrowser?.()
  await served?.stop()
  rmSync(work, { recursive: true, force: true })
})

const shelfNames = () => page.locator('.shelf .shelf-toggle h3').allTextContents()
const dialog = () => page.getByRole('dialog')

describe('the shelves of the library page', () => {
  it('creates a shelf with "+ New shelf", and says why a name is refused', async () => {
    await page.getByRole('button', { name: '+ New shelf' }).click()
    expect(await dialog().getByRole('heading').textContent()).toBe('New shelf')
    const field = dialog().getByPlaceholder('Shelf name')
    const create = dialog().getByRole('button', { name: 'Create shelf' })
    expect(await create.isDisabled()).toBe(true)
    await field.fill('Poems')
    await create.click()
    await page.getByRole('region', { name: 'Poems' }).getByText('Drag a book here to put it on this shelf.').waitFor()
    expect(await dialog().count()).toBe(0)

    await page.getByRole('button', { name: '+ New shelf' }).click()
    await dialog().getByPlaceholder('Shelf name').fill('  poems ')
    await dialog().getByRole('button', { name: 'Create shelf' }).click()
    await dialog().getByRole('alert').waitFor()
    expect(await dialog().getByRole('alert').textContent()).toBe('There is already a shelf called "poems".')
    await dialog().getByRole('button', { name: 'Cancel' }).click()
    expect(await dialog().count()).toBe(0)
  })

  it('renames a shelf from its menu', async () => {
    await page.getByRole('button', { name: 'Options for the Poems shelf' }).click()
    expect(await page.getByRole('menuitem').allTextContents()).toEqual(['Rename shelf…', 'Organize shelves…', 'Delete shelf…'])
    await page.getByRole('menuitem', { name: 'Rename shelf…' }).click()
    expect(await dialog().getByRole('heading').textContent()).toBe('Rename “Poems”')
    const field = dialog().getByPlaceholder('Shelf name')
    expect(await field.inputValue()).toBe('Poems')
    await field.fill('Verse')
    await dialog().getByRole('button', { name: 'Rename' }).click()
    await page.getByRole('region', { name: 'Verse' }).waitFor()
    expect(await page.getByRole('region', { name: 'Poems' }).count()).toBe(0)
    // Uncategorized can be neither renamed nor deleted.
    await page.getByRole('button', { name: 'Options for the Uncategorized shelf' }).click()
    expect(await page.getByRole('menuitem').allTextContents()).toEqual(['Organize shelves…'])
    await page.keyboard.press('Escape')
  })

  it('moves a book with "Move to shelf…", and onto a new shelf from the same dialog', async () => {
    await page.getByRole('button', { name: 'More for Winter Light' }).click()
    await page.getByRole('menuitem', { name: 'Move to shelf…' }).click()
    expect(await dialog().getByRole('heading').textContent()).toBe('Move “Winter Light”')
    expect(await dialog().getByRole('button', { name: /^Uncategorized/ }).isDisabled()).toBe(true)
    await dialog().getByRole('button', { name: 'Verse', exact: true }).click()
    await page.getByRole('region', { name: 'Verse' }).getByRole('button', { name: 'Open Winter Light' }).waitFor()
    expect((await bookNamed('Winter Light')).genre).toBe('Verse')

    await page.getByRole('button', { name: 'More for Salt Roads' }).click()
    await page.getByRole('menuitem', { name: 'Move to shelf…' }).click()
    await dialog().getByPlaceholder('Or a new shelf…').fill('Sea Stories')
    await dialog().getByRole('button', { name: 'Create' }).click()
    await page.getByRole('region', { name: 'Sea Stories' }).getByRole('button', { name: 'Open Salt Roads' }).waitFor()
    expect(await dialog().count()).toBe(0)
  })

  it('drags a book onto another shelf, which changes its genre', async () => {
    const from = (await page.getByRole('button', { name: 'Open Quiet Hours' }).boundingBox())!
    const to = (await page.getByRole('region', { name: 'Verse' }).boundingBox())!
    await page.mouse.move(from.x + from.width / 2, from.y + from.height / 2)
    await page.mouse.down()
    // Not a drag until the mouse moved a few pixels.
    await page.mouse.move(from.x + from.width / 2 + 3, from.y + from.height / 2)
    expect(await page.locator('.drag-ghost').count()).toBe(0)
    await page.mouse.move(from.x + from.width / 2 + 12, from.y + from.height / 2, { steps: 2 })
    await page.locator('.drag-ghost').waitFor()
    await page.mouse.move(to.x + to.width - 20, to.y + to.height - 10, { steps: 8 })
    await page.mouse.up()
    await page.getByRole('region', { name: 'Verse' }).getByRole('button', { name: 'Open Quiet Hours' }).waitFor()
    await expect.poll(async () => (await bookNamed('Quiet Hours')).genre).toBe('Verse')
    // Within its author-ordered shelf a drag sets the reader's own order.
    const verse = page.getByRole('region', { name: 'Verse' })
    expect(await verse.locator('.shelf-order').textContent()).toBe('by author')
    const covers = verse.locator('.book-cover-button')
    // The shelf is drawn again after the move: measure the covers once they stay where they are.
    const boxes = async () => [(await covers.nth(0).boundingBox())!, (await covers.nth(1).boundingBox())!]
    let [first, second] = await boxes()
    for (let tries = 0; tries < 50; tries++) {
      await settle(page)
      const [a, b] = await boxes()
      if (JSON.stringify([a, b]) === JSON.stringify([first, second])) break
      ;[first, second] = [a, b]
    }
    const firstTitle = await covers.nth(0).getAttribute('aria-label')
    await page.mouse.move(first.x + first.width / 2, first.y + first.height / 2)
    await page.mouse.down()
    await page.mouse.move(second.x + second.width / 2, second.y + second.height / 2, { steps: 8 })
    await page.mouse.up()
    await expect.poll(() => verse.locator('.shelf-order').textContent()).toBe('your order')
    expect(await covers.nth(1).getAttribute('aria-label')).toBe(firstTitle)
  })

  it('orders the shelves in "Organize shelves", saving each change at once', async () => {
    // Uncategorized has no books left, so it hides; the built-in shelves are empty too.
    expect(await shelfNames()).toEqual(['Verse', 'Sea Stories'])
    await page.getByRole('button', { name: 'Organize shelves', exact: true }).click()
    expect(await dialog().getByRole('heading').textContent()).toBe('Organize shelves')
    expect(await dialog().getByText('Financial Advice (0) · hidden while empty').count()).toBe(1)
    expect(await dialog().getByText('Uncategorized (0) · always last').count()).toBe(1)
    expect(await dialog().getByRole('button', { name: 'Move Sea Stories down' }).isDisabled()).toBe(true)
    await dialog().getByRole('button', { name: 'Move Sea Stories up' }).click()
    await expect.poll(shelfNames).toEqual(['Sea Stories', 'Verse'])

    // The handle drags a shelf to a new place: Verse to the top of the list.
    const handle = dialog().getByRole('button', { name: 'Drag to move the Verse shelf' })
    await handle.scrollIntoViewIfNeeded()
    const box = (await handle.boundingBox())!
    const top = (await dialog().locator('.organize-row').first().boundingBox())!
    await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2)
    await page.mouse.down()
    await page.mouse.move(box.x + box.width / 2, top.y + 2, { steps: 20 })
    await page.mouse.up()
    await expect.poll(shelfNames).toEqual(['Verse', 'Sea Stories'])
    const stored = await invoke<{ id: string; name: string }[]>('shelves.view')
    expect(stored[0].name).toBe('Verse')
    await dialog().getByRole('button', { name: 'Done' }).click()
    expect(await dialog().count()).toBe(0)
  })

  it('deletes a shelf after the warning, and its books move to Uncategorized', async () => {
    writeFileSync(answersFile, JSON.stringify([false, true]))
    const open = async () => {
      await page.getByRole('button', { name: 'Options for the Verse shelf' }).click()
      await page.getByRole('menuitem', { name: 'Delete shelf…' }).click()
    }
    await open()
    await expect.poll(() => asked.length).toBe(1)
    expect(asked[0]).toBe(
      'Delete the "Verse" shelf?\n\nIts 2 books move to Uncategorized. No books are removed from your library.',
    )
    expect(await page.getByRole('region', { name: 'Verse' }).count()).toBe(1)
    await open()
    await page.getByRole('region', { name: 'Verse' }).waitFor({ state: 'detached' })
    expect((await bookNamed('Winter Light')).genre).toBe('Uncategorized')
    await page.getByRole('region', { name: 'Uncategorized' }).getByRole('button', { name: 'Open Winter Light' }).waitFor()
  })
})
