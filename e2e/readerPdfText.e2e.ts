// The PDF text view in browser mode: a PDF set like a printed book read as flowing text and switched back
// at the page shown, highlights made in either view shown in the other, and a PDF of pictures that keeps
// its printed pages.
import { describe, expect, it } from 'vitest'
import type { Frame, Page } from 'playwright-core'
import { bookPdf, pagesPdf, scanPage } from './pdfFiles'
import { addBook, openReader, pageNumber, readerProgramForTests, waitForPage } from './readerHarness'

const POLL = { timeout: 15_000 }

const { server, newPage } = readerProgramForTests()

type Shown = { text: boolean; display: number }

// Which view the reader shows once a switch has settled, and the page it displays.
async function shown(page: Page): Promise<Shown | null> {
  return page.evaluate(() => {
    const c = (window as unknown as { readerController?: { isPdfText: boolean; lastPage: { display: number } | null } })
      .readerController
    const m = /Page (\d+) of/.exec(document.querySelector('.reader-page-number')?.textContent ?? '')
    return c?.lastPage && m ? { text: c.isPdfText, display: Number(m[1]) } : null
  })
}

// Chooses a view in the settings panel and waits for what the reader then shows (the panel stays open).
async function chooseView(page: Page, label: 'Text' | 'Original page', then: Shown | string) {
  if (!(await page.locator('.reader-settings').count())) await page.click('button:has-text("Reader settings")')
  await page.click(`.reader-settings .reader-choice:text-is("${label}")`)
  if (typeof then === 'string') await page.waitForSelector(`.reader-settings :text("${then}")`, POLL)
  else await expect.poll(() => shown(page), POLL).toEqual(then)
}

async function closeSettings(page: Page) {
  await page.click('button:has-text("Reader settings")')
  await page.waitForSelector('.reader-settings', { state: 'detached' })
}

function bookFrame(page: Page): Frame {
  const frame = page.frames().find((f) => f.url().startsWith('blob:'))
  if (!frame) throw new Error('No book document is shown')
  return frame
}

// Selects a passage inside the first text node (in the page's text layer, or under an element) holding it.
async function selectText(frame: Frame, root: string, passage: string): Promise<void> {
  const found = await frame.evaluate(
    ([root, passage]) => {
      const walker = document.createTreeWalker(document.querySelector(root)!, NodeFilter.SHOW_TEXT)
      for (let n = walker.nextNode() as Text | null; n; n = walker.nextNode() as Text | null) {
        const at = n.data.indexOf(passage)
        if (at < 0) continue
        const range = document.createRange()
        range.setStart(n, at)
        range.setEnd(n, at + passage.length)
        document.getSelection()!.removeAllRanges()
        document.getSelection()!.addRange(range)
        document.dispatchEvent(new PointerEvent('pointerup', { bubbles: true }))
        return true
      }
      return false
    },
    [root, passage] as const,
  )
  expect(found, passage).toBe(true)
}

// The passages drawn in a colour in the shown document.
function drawn(frame: Frame, color: string): Promise<string[]> {
  return frame.evaluate((name) => {
    const h = (CSS as unknown as { highlights: Map<string, Set<Range>> }).highlights.get(name)
    return h ? [...h].map((r) => r.toString()) : []
  }, `ln-${color}`)
}

describe('the PDF text view', () => {
  it('lays the book out as text, keeps the page across switches and carries highlights both ways', async () => {
    const id = await addBook(server, { title: 'Quiet River', format: 'pdf', bytes: bookPdf(6) })
    await server.invoke('settings.put', { key: 'highlight_color', value: 'ask' })
    const page = await newPage()
    await openReader(page, server, id)
    expect(await pageNumber(page)).toEqual({ display: 1, total: 6 })
    await page.click('button[aria-label="Next page"]')
    await waitForPage(page, 2)

    // A highlight on the printed page, over words of its second line.
    const original = bookFrame(page)
    await original.waitForSelector('.textLayer .endOfContent', { state: 'attached' })
    const printedLine = await original.evaluate(() => {
      const spans = [...document.querySelectorAll('.textLayer span')].map((s) => s.textContent ?? '')
      return spans.find((t) => t.endsWith('exam-'))!
    })
    const onPrinted = printedLine.split(' ').slice(2, 5).join(' ')
    await selectText(original, '.textLayer', onPrinted)
    await page.click('[aria-label="Highlight pink"]')
    await expect.poll(() => drawn(original, 'pink'), POLL).toEqual([onPrinted])

    // Text view: the same page, with the book's words as paragraphs and its heading, without its running
    // head or page numbers, the broken word joined.
    await chooseView(page, 'Text', { text: true, display: 2 })
    await closeSettings(page)
    const text = bookFrame(page)
    const view = await text.evaluate(() => ({
      heading: document.querySelector('h2')?.textContent ?? null,
      paragraphs: document.querySelectorAll('p').length,
      visible: document.body.innerText,
    }))
    expect(view.heading).toBe('The Quiet River')
    expect(view.paragraphs).toBeGreaterThanOrEqual(3)
    expect(view.visible).toContain(' example ')
    expect(view.visible).not.toContain('exam-')
    expect(view.visible).not.toContain('A Tale of Mills')
    expect(view.visible).not.toMatch(/\d/) // the page numbers are the book's only digits
    // The highlight made on the printed page is drawn over the same words.
    await expect.poll(() => drawn(text, 'pink'), POLL).toEqual([onPrinted])

    // A highlight made in the text view, on the page's first words.
    const first = await text.evaluate(() => document.getElementById('pg1')!.textContent!.split(' ').slice(0, 3).join(' '))
    await selectText(text, '#pg1', first)
    await page.click('[aria-label="Highlight blue"]')
    await expect.poll(() => drawn(text, 'blue'), POLL).toEqual([first])
    const rows = await server.invoke<{ anchor: string; page: number; color: string }[]>('highlights.list', { bookId: id })
    expect(rows.find((r) => r.color === 'blue')).toMatchObject({ anchor: expect.stringMatching(/^chap2:p1:\d+-\d+$/), page: 2 })

    // A turn in the text view moves on by one page; then a jump to page 4, and back to the printed pages
    // at the page then shown.
    await page.keyboard.press('ArrowRight')
    await expect.poll(() => shown(page), POLL).toEqual({ text: true, display: 3 })
    // The settings panel narrows the page: it opens first, so that page 4 is the page shown when the view
    // changes.
    await page.click('button:has-text("Reader settings")')
    await page.waitForSelector('.reader-settings')
    await page.evaluate(() => (window as unknown as { readerController: { goToPage(n: number): Promise<void> } }).readerController.goToPage(4))
    await expect.poll(() => shown(page), POLL).toEqual({ text: true, display: 4 })
    await chooseView(page, 'Original page', { text: false, display: 4 })
    await closeSettings(page)

    // The text view's highlight on the printed page: back on page 2.
    await page.evaluate(() => (window as unknown as { readerController: { goToPage(n: number): Promise<void> } }).readerController.goToPage(2))
    await waitForPage(page, 2)
    const printed = bookFrame(page)
    await printed.waitForSelector('.textLayer .endOfContent', { state: 'attached' })
    await expect.poll(() => drawn(printed, 'blue'), POLL).toEqual([first])
    await page.close()
  })

  it('shows a long chapter first in part and then whole, on the page asked for', async () => {
    // Forty printed pages make one long first chapter: the view shows first only the part up to a little past
    // the page it opens on, then adds the rest to the same document.
    const id = await addBook(server, { title: 'Long River', format: 'pdf', bytes: bookPdf(40) })
    const page = await newPage()
    await openReader(page, server, id)
    type Controller = { goToPage(n: number): Promise<void>; measured: Promise<void>; pdfText: { htmlChapters: string[] } | null }
    const goTo = (n: number) => page.evaluate((n) => (window as unknown as { readerController: Controller }).readerController.goToPage(n), n)
    await goTo(20)
    await waitForPage(page, 20)
    await chooseView(page, 'Text', { text: true, display: 20 })
    await closeSettings(page)
    // Once the opening is done, the shown document holds the whole chapter, piece for piece.
    const whole = await page.evaluate(async () => {
      const c = (window as unknown as { readerController: Controller }).readerController
      await c.measured
      const chapter = new DOMParser().parseFromString(c.pdfText!.htmlChapters[0], 'text/html')
      return { pieces: chapter.querySelectorAll('[data-pg]').length, text: chapter.body.textContent }
    })
    const frame = bookFrame(page)
    expect(await frame.evaluate(() => document.querySelectorAll('[data-pg]').length)).toBe(whole.pieces)
    expect(await frame.evaluate(() => document.body.textContent)).toBe(whole.text)
    expect(await frame.evaluate(() => document.querySelectorAll('p p, p:empty, h2 h2').length)).toBe(0)
    expect((await shown(page))?.display).toBe(20)
    // Turns and jumps go on from there, in the part first shown and past it.
    await page.keyboard.press('ArrowRight')
    await expect.poll(() => shown(page), POLL).toEqual({ text: true, display: 21 })
    // A jump far past the first part goes there, not to the first part's end (page 24 here). The screen it
    // lands on may be named after page 34, whose text it also shows on a busy machine: that naming is not
    // what this test is about.
    await goTo(35)
    await expect.poll(async () => (await shown(page))?.display ?? 0, POLL).toBeGreaterThanOrEqual(34)
    expect((await shown(page))?.display).toBeLessThanOrEqual(35)
    await goTo(2)
    await expect.poll(() => shown(page), POLL).toEqual({ text: true, display: 2 })
    await page.close()
  })

  it('keeps the printed pages of a PDF of pictures, and says why', async () => {
    const id = await addBook(server, { title: 'Scanned', format: 'pdf', bytes: pagesPdf([scanPage(), scanPage()]) })
    const page = await newPage()
    await openReader(page, server, id)
    await chooseView(page, 'Text', 'This PDF has no text to lay out (its pages are pictures, like a scan), so it shows the original pages.')
    expect(await shown(page)).toEqual({ text: false, display: 1 })
    expect(await page.locator('.reader-settings h3:text-is("Fit")').count()).toBe(1)
    await chooseView(page, 'Original page', 'The pages exactly as printed. Choose Text to change the font and size.')
    await page.close()
  })
})
