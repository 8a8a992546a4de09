// Reader gestures in a real browser against the real program: the wheel on a zoomed fixed-layout page
// (scroll first, then the pull at the page's edge that turns the page) and the selection guard that keeps
// the engine's own turns from moving the page while text is selected.
import { afterAll, beforeAll, describe, expect, it } from 'vitest'
import type { Frame, Page } from 'playwright-core'
import { pauseClock, settle } from './harness'
import { epub, pdf, proseChapters } from './readerBooks'
import { addBook, openReader, pageNumber, readerProgramForTests, waitForPage } from './readerHarness'

// Generous waits: the machine running the tests may be busy.
const POLL = { timeout: 10_000 }
const NEXT = 'Keep scrolling for the next page ↓'
const PREVIOUS = 'Keep scrolling for the previous page ↑'

const { server, newPage } = readerProgramForTests()

// The engine's renderer: for a fixed-layout book it is the box that scrolls a page larger than the view.
async function scroll(page: Page): Promise<{ top: number; max: number }> {
  return page.evaluate(() => {
    const r = (document.querySelector('foliate-view') as HTMLElement & { renderer: HTMLElement }).renderer
    return { top: r.scrollTop, max: r.scrollHeight - r.clientHeight }
  })
}

// The pull indicator: its text and its bar's width, or null when it is not shown.
async function pull(page: Page): Promise<{ text: string; width: string } | null> {
  return page.evaluate(() => {
    const el = document.querySelector('.reader-pull')
    if (!el) return null
    const bar = el.querySelector<HTMLElement>('.reader-pull-bar')
    return { text: el.firstChild?.textContent ?? '', width: bar?.style.width ?? '' }
  })
}

const display = async (page: Page) => (await pageNumber(page)).display

describe('the wheel on a zoomed PDF page', () => {
  it('scrolls the page first, then pulls at its edge and turns after 400 px', async () => {
    const id = await addBook(server, { title: 'Tall Pages', format: 'pdf', bytes: pdf(3) })
    const page = await newPage()
    // The pull's timers and times come from the page clock; it runs freely until the page is ready.
    await page.clock.install()
    await openReader(page, server, id)

    // 200 % of the whole-page fit makes the page twice as tall as the view.
    await page.click('button:has-text("Reader settings")')
    await page.locator('input[aria-label="Zoom"]').fill('200')
    await page.waitForFunction(() => document.querySelector('.reader-settings')?.textContent?.includes('200%'))
    await page.click('button:has-text("Reader settings")')
    await expect.poll(() => page.locator('.reader-panel').count(), POLL).toBe(0)
    await expect.poll(async () => (await scroll(page)).max, POLL).toBeGreaterThan(500)
    const atBottom = async () => {
      const { top, max } = await scroll(page)
      return top >= max - 2
    }

    // From here the clock stands still and only moves when the test moves it.
    await pauseClock(page)
    await page.mouse.move(550, 300)

    // Down: the page scrolls, it does not turn.
    await page.mouse.wheel(0, 100)
    await expect.poll(async () => (await scroll(page)).top, POLL).toBe(100)
    await page.mouse.wheel(0, 5000)
    await expect.poll(atBottom, POLL).toBe(true)
    await settle(page)
    expect(await display(page)).toBe(1)
    expect(await pull(page)).toBeNull()

    // Just arrived at the bottom: for 400 ms pushes count nothing.
    await page.mouse.wheel(0, 100)
    await expect.poll(() => pull(page), POLL).toEqual({ text: NEXT, width: '0%' })
    await page.clock.runFor(399)
    await page.mouse.wheel(0, 100)
    await settle(page)
    expect(await pull(page)).toEqual({ text: NEXT, width: '0%' })

    // Then the bar follows the amount pulled, out of 400 px.
    await page.clock.runFor(1)
    await page.mouse.wheel(0, 100)
    await expect.poll(() => pull(page), POLL).toEqual({ text: NEXT, width: '25%' })
    await page.mouse.wheel(0, 60)
    await expect.poll(() => pull(page), POLL).toEqual({ text: NEXT, width: '40%' })

    // 700 ms after the last push the indicator goes and the pull starts again from nothing.
    await page.clock.runFor(699)
    await settle(page)
    expect(await pull(page)).toEqual({ text: NEXT, width: '40%' })
    await page.clock.runFor(1)
    await expect.poll(() => pull(page), POLL).toBeNull()
    for (const width of ['25%', '50%', '75%']) {
      await page.mouse.wheel(0, 100)
      await expect.poll(() => pull(page), POLL).toEqual({ text: NEXT, width })
    }
    expect(await display(page)).toBe(1)

    // The push that completes 400 px turns to the next page, shown from its top.
    await page.mouse.wheel(0, 100)
    await waitForPage(page, 2)
    await expect.poll(() => pull(page), POLL).toBeNull()
    await expect.poll(async () => (await scroll(page)).top, POLL).toBe(0)

    // Up at the top edge pulls the other way and turns back, to the bottom of the page before.
    for (const width of ['25%', '50%', '75%']) {
      await page.mouse.wheel(0, -100)
      await expect.poll(() => pull(page), POLL).toEqual({ text: PREVIOUS, width })
    }
    expect(await display(page)).toBe(2)
    await page.mouse.wheel(0, -100)
    await waitForPage(page, 1)
    await expect.poll(() => pull(page), POLL).toBeNull()
    await expect.poll(atBottom, POLL).toBe(true)
    await page.close()
  })
})

describe('the selection guard', () => {
  let page: Page

  beforeAll(async () => {
    const id = await addBook(server, { title: 'Guarded', format: 'epub', bytes: epub('Guarded', proseChapters(3, 6000)) })
    page = await newPage()
    await openReader(page, server, id)
  })
  afterAll(() => page?.close())

  const bookFrame = () => page.frames().find((f) => f.url().startsWith('blob:')) as Frame

  // Selects a paragraph that starts on the screen, as a reader's selection would leave it.
  async function selectParagraph(): Promise<void> {
    const frame = bookFrame()
    const box = (await (await frame.frameElement()).boundingBox())!
    const view = (await page.locator('foliate-view').boundingBox())!
    const selected = await frame.evaluate(
      ({ left, right }) => {
        for (const p of Array.from(document.querySelectorAll('p'))) {
          const r = p.getClientRects()[0]
          if (!r || r.left < left || r.right > right) continue
          const range = document.createRange()
          range.selectNodeContents(p)
          document.getSelection()!.removeAllRanges()
          document.getSelection()!.addRange(range)
          return document.getSelection()!.toString().length
        }
        return 0
      },
      { left: view.x - box.x, right: view.x + view.width - box.x },
    )
    expect(selected).toBeGreaterThan(100)
  }

  // Turns with the engine's own renderer, as its own gestures do: how many relocations followed, and how
  // many screens the engine moved within the book's flow.
  async function engineTurn(dir: 'next' | 'prev'): Promise<{ moves: number; screens: number }> {
    const result = await page.evaluate(async (d) => {
      type Renderer = HTMLElement & { page: number } & Record<'next' | 'prev', () => Promise<void>>
      const renderer = (document.querySelector('foliate-view') as HTMLElement & { renderer: Renderer }).renderer
      const before = renderer.page
      let moves = 0
      const count = () => moves++
      renderer.addEventListener('relocate', count)
      await renderer[d]()
      renderer.removeEventListener('relocate', count)
      return { moves, screens: renderer.page - before }
    }, dir)
    await settle(page)
    return result
  }

  it('keeps the engine from turning while text is selected, and lets it turn once cleared', async () => {
    await page.keyboard.press('ArrowRight')
    await waitForPage(page, 2)

    await selectParagraph()
    expect(await engineTurn('next')).toEqual({ moves: 0, screens: 0 })
    expect(await engineTurn('prev')).toEqual({ moves: 0, screens: 0 })
    expect(await display(page)).toBe(2)

    await bookFrame().evaluate(() => document.getSelection()?.removeAllRanges())
    const forward = await engineTurn('next')
    expect(forward.screens).toBe(1)
    expect(forward.moves).toBeGreaterThan(0)
    const back = await engineTurn('prev')
    expect(back.screens).toBe(-1)
    expect(back.moves).toBeGreaterThan(0)
  })

  it('still turns on the reader’s own keys and buttons with text selected', async () => {
    const start = await display(page)
    await selectParagraph()
    await page.keyboard.press('ArrowRight')
    await waitForPage(page, start + 1)

    await selectParagraph()
    await page.click('button[aria-label="Next page"]')
    await waitForPage(page, start + 2)
    expect(await bookFrame().evaluate(() => document.getSelection()?.toString().length ?? 0)).toBeGreaterThan(100)

    await page.click('button[aria-label="Previous page"]')
    await waitForPage(page, start + 1)
  })
})
