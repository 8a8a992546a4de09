// The library's notifications in the real program (browser mode): books without a cover are announced
// until the reader asks not to be told again, which lasts across a reload; "Refresh Tomelin" reads the
// page afresh when no newer installed copy is waiting.
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs'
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

beforeAll(async () => {
  work = mkdtempSync(join(tmpdir(), 'tomelin-notifications-e2e-'))
  served = await serve()
  ;({ browser, close: closeBrowser } = await launchBrowser())
  const paths = ['Harvest Moon', 'Small Harbours'].map((title, i) => {
    const path = join(work, `book-${i}.epub`)
    writeFileSync(path, epub(title, proseChapters(1, 2000)))
    return path
  })
  await served.invoke('goals.set', { pages: 20 })
  await served.invoke('library.import', { paths })
  page = await browser.newPage({ viewport: { width: 1100, height: 900 }, reducedMotion: 'reduce' })
  page.on('pageerror', (e) => console.error('page error:', e.message))
  await page.goto(served.url)
}, 120_000)

afterAll(async () => {
  await closeBrowser?.()
  await served?.stop()
  rmSync(work, { recursive: true, force: true })
})

describe('Notifications', () => {
  it('tells of books without a cover until asked not to, even after a reload', async () => {
    await page.getByRole('button', { name: 'Notifications, 1 new' }).click()
    const panel = page.getByRole('region', { name: 'Notifications' })
    await panel.getByText('2 books have no cover').waitFor()
    await panel.getByText('Choose one from your own photos, or later with a book’s ⋯ menu.').waitFor()
    await panel.getByRole('button', { name: 'Don’t show again' }).click()
    await panel.getByText('You’re all caught up.').waitFor()
    expect(await page.getByRole('button', { name: 'Notifications', exact: true }).count()).toBe(1)

    await page.reload()
    await page.locator('.library-page').waitFor()
    await page.getByRole('button', { name: 'Notifications', exact: true }).click()
    await page.getByRole('region', { name: 'Notifications' }).getByText('You’re all caught up.').waitFor()
    await page.keyboard.press('Escape')
  })

  it('"Refresh Tomelin" reads the page afresh', async () => {
    await page.evaluate(() => ((window as unknown as { beforeRefresh: boolean }).beforeRefresh = true))
    await page.getByRole('button', { name: 'Your menu' }).click()
    await Promise.all([page.waitForEvent('load'), page.getByRole('menuitem', { name: /Refresh Tomelin/ }).click()])
    await page.locator('.library-page').waitFor()
    expect(await page.evaluate(() => (window as unknown as { beforeRefresh?: boolean }).beforeRefresh)).toBeUndefined()
  })
})
