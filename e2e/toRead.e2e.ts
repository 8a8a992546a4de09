// The To Read list in the real program (browser mode), signed in to the shared cloud server whose scripted
// model answers "Help me choose": a book added from its menu becomes "Up next from your list"; Help me
// choose stays off with one entry, asks the quick question with two, and its order, once used, reorders the
// list and the home card; a book not owned yet is added with the Add dialog (its online lookup fails fast
// here) and linked once its file is imported.
import { writeFileSync } from 'node:fs'
import { join } from 'node:path'
import type { Page } from 'playwright-core'
import { afterAll, beforeAll, describe, expect, it } from 'vitest'
import { scriptAi } from './cloud'
import { epub, proseChapters } from './readerBooks'
import { importBooks, openProgram, type Program } from './readerHarness'

let program: Program
let page: Page

interface Entry {
  id: string
  title: string
  bookId: string | null
  reason: string
}
const invoke = <T = unknown>(name: string, args: Record<string, unknown> = {}) => program.server.invoke<T>(name, args)
const entries = async () => (await invoke<{ toRead: Entry[] }>('library.view')).toRead
const card = () => page.getByRole('region', { name: 'Continue reading' })
const section = () => page.getByRole('region', { name: 'To Read' })
const dialog = () => page.getByRole('dialog')
const shownOrder = () => section().locator('.to-read-card .book-card-title').allTextContents()

beforeAll(async () => {
  program = await openProgram({
    account: { who: 'toread' },
    dialogs: true,
    goal: 20,
    viewport: { width: 1100, height: 1000 },
    reducedMotion: true,
    prepare: async (server) => {
      // Nothing listens there: the lookup of a book not owned fails at once and leaves it as given.
      await server.invoke('settings.put', { key: 'open_library_url', value: 'http://127.0.0.1:1' })
      await importBooks(server, ['Harvest Moon', 'Northern Lights'], proseChapters(2, 4000))
    },
  })
  page = program.page
  await page.getByRole('heading', { name: 'Pick your next book' }).waitFor()
}, 120_000)

afterAll(() => program?.stop())

// Opens the shelf card's menu and chooses `item`; a reload that lands meanwhile closes the menu, so it is
// opened again until the item shows.
async function chooseFromMenu(title: string, item: string) {
  const entry = page.getByRole('menuitem', { name: item })
  for (let tries = 0; ; tries++) {
    await page.locator('.shelf').getByRole('button', { name: `More for ${title}` }).click()
    try {
      await entry.waitFor({ timeout: 2000 })
      break
    } catch (e) {
      if (tries === 4) throw e
    }
  }
  await entry.click()
}
const addFromMenu = (title: string) => chooseFromMenu(title, 'Add to To Read')

describe('To Read', () => {
  it('shows a book added from its menu as "Up next from your list"', async () => {
    await section().getByText(/^Nothing here yet\./).waitFor()
    await addFromMenu('Harvest Moon')
    await card().getByText('Up next from your list').waitFor()
    await card().getByRole('heading', { name: 'Harvest Moon' }).waitFor()
    expect(await section().locator('.to-read-place').allTextContents()).toEqual(['#1 · Up next'])
    const choose = section().getByRole('button', { name: '✨ Help me choose' })
    expect(await choose.isDisabled()).toBe(true)
    expect(await choose.getAttribute('title')).toBe('Add at least two books first')

    // Its menu now takes it off the list instead, and it comes back.
    await chooseFromMenu('Harvest Moon', 'Remove from To Read')
    await section().getByText(/^Nothing here yet\./).waitFor()
    await addFromMenu('Harvest Moon')
    await card().getByText('Up next from your list').waitFor()
  })

  it('orders the list with Help me choose, and the home card follows the new order', async () => {
    await addFromMenu('Northern Lights')
    await expect.poll(shownOrder).toEqual(['Harvest Moon', 'Northern Lights'])
    const [harvest, northern] = await entries()
    scriptAi([
      {
        match: 'Something light and easy',
        json: {
          order: [
            { id: northern.id, reason: 'You want something light, and it is short.' },
            { id: harvest.id, reason: 'Save it for a slower week.' },
          ],
          summary: 'Light first, then the slower one.',
        },
      },
    ])
    await section().getByRole('button', { name: '✨ Help me choose' }).click()
    await dialog().getByRole('button', { name: /⚡ Quick/ }).click()
    await dialog().getByText('What are you in the mood for right now?').waitFor()
    const order = dialog().getByRole('button', { name: 'Order my list' })
    expect(await order.isDisabled()).toBe(true)
    await dialog().getByRole('button', { name: 'Something light and easy' }).click()
    await dialog().getByText('1 of 1 answered (skip any you like)').waitFor()
    await order.click()
    await dialog().getByText('Light first, then the slower one.').waitFor()
    expect(await dialog().locator('.choose-order li').allTextContents()).toEqual([
      '#1Northern Lights · Test Author💬 You want something light, and it is short.',
      '#2Harvest Moon · Test Author💬 Save it for a slower week.',
    ])
    await dialog().getByRole('button', { name: 'Use this order' }).click()
    await dialog().waitFor({ state: 'detached' })

    await expect.poll(shownOrder).toEqual(['Northern Lights', 'Harvest Moon'])
    await card().getByRole('heading', { name: 'Northern Lights' }).waitFor()
    expect(await section().locator('.to-read-reason').first().textContent()).toBe('💬 You want something light, and it is short.')
  })

  it('adds a book not owned yet and links it once its file is imported', async () => {
    await section().getByRole('button', { name: '+ Add a book' }).click()
    await dialog().getByLabel('Title').fill('  Winter Light ')
    await dialog().getByLabel('Reading goal: why do you want to read it? (optional)').fill('Calm evenings')
    await dialog().getByRole('button', { name: 'Add', exact: true }).click()
    await dialog().waitFor({ state: 'detached' })
    const cover = section().getByRole('button', { name: 'Winter Light (not in your library yet)' })
    await cover.waitFor()
    expect(await section().locator('.to-read-note').last().textContent()).toBe('🎯 Calm evenings')

    const path = join(program.work, 'winter.epub')
    writeFileSync(path, epub('Winter Light', proseChapters(2, 4000)))
    program.answerDialogs([path])
    await section().getByRole('button', { name: 'More for Winter Light' }).click()
    await page.getByRole('menuitem', { name: '📥 Import the book file…' }).click()
    await page.getByText('✅ Added “Winter Light” and linked it to your To Read list.').waitFor()
    await cover.waitFor({ state: 'detached' })
    const linked = (await entries()).find((e) => e.title === 'Winter Light')!
    expect(linked.bookId).not.toBeNull()
  })

  it('adds a suggested book with its reason', async () => {
    // The title check of the book just imported opens once the library has been read again, which can
    // come after the import's notice.
    const check = page.getByRole('dialog', { name: 'Check the title' })
    await check.waitFor()
    await page.keyboard.press('Escape')
    await check.waitFor({ state: 'detached' })
    scriptAi([
      {
        match: 'a gripping memoir',
        json: { suggestions: [{ title: 'Educated', author: 'Tara Westover', why: 'You want a story that grips you.' }] },
      },
    ])
    await section().getByRole('button', { name: '💡 Suggest books' }).click()
    await dialog().getByLabel('What are you looking for?').fill('a gripping memoir')
    await dialog().getByRole('button', { name: 'Suggest' }).click()
    await dialog().getByText('You want a story that grips you.').waitFor()
    await dialog().getByRole('button', { name: '+ To Read: Educated' }).click()
    await dialog().getByRole('button', { name: '✓ Added Educated' }).waitFor()
    await dialog().getByRole('button', { name: 'Close' }).click()
    await section().getByRole('button', { name: 'Educated (not in your library yet)' }).waitFor()
    expect(await section().locator('.to-read-reason').last().textContent()).toBe('💬 You want a story that grips you.')
  })
})
