// Covers of the reader's own, in the real program: a picture chosen for a book (the chooser answered from
// a test file), moved and zoomed in the editor, saved, and shown by the card after a reload; and going back
// to the book's own cover on a book that has none.
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import { afterAll, beforeAll, describe, expect, it } from 'vitest'
import type { Browser, Page } from 'playwright-core'
import { launchBrowser, serve, type Served } from './harness'
import { epub, proseChapters } from './readerBooks'

let served: Served
let browser: Browser
let closeBrowser: () => Promise<void>
let work: string
let answersFile: string
let page: Page

const TITLE = 'Harbour Lights'

beforeAll(async () => {
  work = mkdtempSync(join(tmpdir(), 'tomelin-covers-e2e-'))
  answersFile = join(work, 'dialog-answers.json')
  writeFileSync(answersFile, '[]')
  served = await serve({ TOMELIN_TEST_DIALOG_ANSWERS: answersFile })
  ;({ browser, close: closeBrowser } = await launchBrowser())
  await served.invoke('plugin:sql|load', { db: 'sqlite:leafnest.db' })
  await served.invoke('goals.set', { pages: 20 }) // no welcome dialog over the library
  const book = join(work, 'harbour.epub')
  writeFileSync(book, epub(TITLE, proseChapters(1, 400)))
  await served.invoke('library.import', { paths: [book] })
  const context = await browser.newContext({ viewport: { width: 1100, height: 760 }, reducedMotion: 'reduce' })
  page = await context.newPage()
  page.on('pageerror', (e) => console.error('page error:', e.message))
})

afterAll(async () => {
  await closeBrowser?.()
  await served?.stop()
  rmSync(work, { recursive: true, force: true })
})

// A 600 × 900 PNG, red on its left half and blue on its right, drawn by the page itself.
async function twoColourPicture(): Promise<string> {
  const base64 = await page.evaluate(() => {
    const canvas = document.createElement('canvas')
    canvas.width = 600
    canvas.height = 900
    const g = canvas.getContext('2d')!
    g.fillStyle = '#dc1414'
    g.fillRect(0, 0, 300, 900)
    g.fillStyle = '#1414dc'
    g.fillRect(300, 0, 300, 900)
    return canvas.toDataURL('image/png').split(',')[1]
  })
  const file = join(work, 'two colours.png')
  writeFileSync(file, Buffer.from(base64, 'base64'))
  return file
}

// The colour of the card's cover picture at a fraction of its width, halfway down, as "r,g,b".
function coverColourAt(fraction: number) {
  return page.evaluate(
    async ([title, f]) => {
      const img = document.querySelector<HTMLImageElement>(`[aria-label="Open ${title}"] img`)!
      await img.decode()
      const canvas = document.createElement('canvas')
      canvas.width = img.naturalWidth
      canvas.height = img.naturalHeight
      const g = canvas.getContext('2d')!
      g.drawImage(img, 0, 0)
      const [r, gr, b] = g.getImageData(Math.floor(img.naturalWidth * f), img.naturalHeight / 2, 1, 1).data
      return { size: `${img.naturalWidth}x${img.naturalHeight}`, red: r > 150 && b < 90, blue: b > 150 && r < 90, rgb: `${r},${gr},${b}` }
    },
    [TITLE, fraction] as const,
  )
}

const card = () => page.locator('.book-card', { has: page.getByRole('button', { name: `Open ${TITLE}` }) }).first()

describe('covers of the reader’s own', () => {
  it('frames a chosen picture, saves it, and the card shows it after a reload', async () => {
    await page.goto(served.url)
    await card().waitFor()
    const picture = await twoColourPicture()
    writeFileSync(answersFile, JSON.stringify([picture]))
    await card().getByRole('button', { name: `More for ${TITLE}` }).click()
    await page.getByRole('menuitem', { name: 'Add cover picture…' }).click()

    const editor = page.getByRole('dialog', { name: 'Adjust the cover' })
    const save = editor.getByRole('button', { name: 'Save cover' })
    await expect.poll(() => save.isEnabled()).toBe(true)
    expect(await editor.getByRole('button', { name: 'Zoom out' }).isDisabled()).toBe(true)
    // Zoom in twice about the centre (1.44 times the smallest scale), then drag the picture far left:
    // the frame stops at the picture's right edge, about 28 % of it red and the rest blue.
    await editor.getByRole('button', { name: 'Zoom in' }).click()
    await editor.getByRole('button', { name: 'Zoom in' }).click()
    expect(Number(await editor.getByRole('slider', { name: 'Zoom' }).inputValue())).toBeCloseTo(1.44, 2)
    const frame = editor.getByRole('group', { name: 'Picture position. Drag or use the arrow keys to move it.' })
    const box = (await frame.boundingBox())!
    await page.mouse.move(box.x + 150, box.y + 150)
    await page.mouse.down()
    await page.mouse.move(box.x + 100, box.y + 150, { steps: 4 })
    await page.mouse.move(box.x - 60, box.y + 150, { steps: 4 })
    await page.mouse.up()
    // The arrow keys move it back a little, then further than the edge allows.
    await frame.press('ArrowLeft')
    await frame.press('Shift+ArrowRight')
    await frame.press('Shift+ArrowRight')
    await save.click()
    await editor.waitFor({ state: 'detached' })

    await page.reload()
    await card().locator('.book-cover.picture img').waitFor()
    expect(await coverColourAt(0.1)).toMatchObject({ size: '360x540', red: true })
    expect(await coverColourAt(0.22)).toMatchObject({ red: true })
    expect(await coverColourAt(0.4)).toMatchObject({ blue: true })
    expect(await coverColourAt(0.9)).toMatchObject({ blue: true })
  })

  it('"Use the book’s own cover" on a book without one says so and keeps the picture', async () => {
    await card().getByRole('button', { name: `More for ${TITLE}` }).click()
    await page.getByRole('menuitem', { name: 'Change cover picture…' }).waitFor()
    await page.getByRole('menuitem', { name: 'Use the book’s own cover' }).click()
    const box = page.getByRole('dialog', { name: 'Book cover' })
    await box.getByText('This book has no cover picture of its own. You can choose another picture instead.').waitFor()
    await box.getByRole('button', { name: 'OK' }).click()
    await box.waitFor({ state: 'detached' })
    expect(await coverColourAt(0.9)).toMatchObject({ size: '360x540', blue: true })
  })

  it('a file that is not a picture closes the editor with the warning', async () => {
    const notPicture = join(work, 'notes.png')
    writeFileSync(notPicture, 'not a picture at all')
    writeFileSync(answersFile, JSON.stringify([notPicture]))
    await card().getByRole('button', { name: `More for ${TITLE}` }).click()
    await page.getByRole('menuitem', { name: 'Change cover picture…' }).click()
    const box = page.getByRole('dialog', { name: 'Book cover' })
    await box.getByText("That file couldn't be opened as a picture. Try a JPG, PNG or WebP image.").waitFor()
    expect(await page.getByRole('dialog', { name: 'Adjust the cover' }).count()).toBe(0)
    await box.getByRole('button', { name: 'OK' }).click()
  })
})

describe('the profile picture', () => {
  it('is framed in the round editor, shown on the menu button, and removed after asking', async () => {
    const picture = join(work, 'two colours.png')
    await page.getByRole('button', { name: 'Your menu' }).click()
    await page.getByRole('menuitem', { name: /^Settings/ }).click()
    writeFileSync(answersFile, JSON.stringify([picture]))
    await page.getByRole('button', { name: 'Add a profile picture' }).click()
    const editor = page.getByRole('dialog', { name: 'Adjust your picture' })
    const save = editor.getByRole('button', { name: 'Save picture' })
    await expect.poll(() => save.isEnabled()).toBe(true)
    await save.click()
    await editor.waitFor({ state: 'detached' })
    await page.getByRole('button', { name: 'Change profile picture' }).locator('img').waitFor()
    const stored = await served.invoke<string>('settings.get', { key: 'profile_picture' })
    const size = await page.evaluate(async (url) => {
      const img = new Image()
      img.src = url
      await img.decode()
      return `${img.naturalWidth}x${img.naturalHeight}`
    }, stored)
    expect(size).toBe('256x256')

    await page.getByRole('button', { name: '← Library' }).click()
    await page.getByRole('button', { name: 'Your menu' }).locator('img').waitFor()
    await page.getByRole('button', { name: 'Your menu' }).click()
    await page.getByRole('menuitem', { name: /^Settings/ }).click()
    writeFileSync(answersFile, JSON.stringify([true]))
    await page.getByRole('button', { name: 'Remove' }).click()
    await page.getByRole('button', { name: 'Add a profile picture' }).waitFor()
    expect(await served.invoke('settings.get', { key: 'profile_picture' })).toBe('')
  })
})

describe('the opening animation', () => {
  it('flies the cover open into the reader, and back onto the shelf on closing', async () => {
    const context = await browser.newContext({ viewport: { width: 1100, height: 760 } })
    const moving = await context.newPage()
    await moving.goto(served.url)
    const cover = moving.locator('.shelf .book-cover-button', { has: moving.locator('img') }).first()
    await cover.waitFor()
    await cover.click()
    const overlay = moving.locator('.opening-overlay')
    await overlay.waitFor({ state: 'attached' })
    // The shelf's copy is hidden while its picture flies, and the book opens on its title page.
    expect(await overlay.locator('.opening-front img').count()).toBe(1)
    expect(await overlay.locator('.opening-title').textContent()).toBe(TITLE)
    await moving.getByRole('button', { name: 'Library', exact: true }).waitFor()
    await overlay.waitFor({ state: 'detached' })

    await moving.getByRole('button', { name: 'Library', exact: true }).click()
    await overlay.waitFor({ state: 'attached' })
    await overlay.waitFor({ state: 'detached' })
    const shelfCover = moving.locator('.shelf .book-cover-button').first()
    expect(await shelfCover.evaluate((el) => getComputedStyle(el).visibility)).toBe('visible')
    await context.close()
  })

  it('switches at once when less motion is asked for', async () => {
    const cover = page.locator('.shelf .book-cover-button').first()
    await page.getByRole('button', { name: '← Library' }).click().catch(() => {})
    await cover.waitFor()
    let overlays = 0
    await page.exposeFunction('overlaySeen', () => overlays++)
    await page.evaluate(() =>
      new MutationObserver(() => {
        if (document.querySelector('.opening-overlay')) (window as unknown as { overlaySeen: () => void }).overlaySeen()
      }).observe(document.body, { childList: true }),
    )
    await cover.click()
    await page.getByRole('button', { name: 'Library', exact: true }).click()
    await cover.waitFor()
    expect(overlays).toBe(0)
  })
})
