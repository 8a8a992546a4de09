// Highlights in a reflowable book: highlighting a selection, changing its colour, undo, the highlights
// list, the export, and the highlight's place after a reload and a change of font size.
import { readFileSync } from 'node:fs'
import { describe, expect, it } from 'vitest'
import type { Frame, Page } from 'playwright-core'
import { pageFrame } from './pageCompare'
import { epub, pdf, proseChapters } from './readerBooks'
import { addBook, buildReaderUi, openReader, readerProgramForTests, startServer, waitForPage } from './readerHarness'

const POLL = { timeout: 10_000 }

const { server, newPage } = readerProgramForTests()

function bookFrame(page: Page): Frame {
  const frame = page.frames().find((f) => f.url().startsWith('blob:'))
  if (!frame) throw new Error('No book document is shown')
  return frame
}

// Selects characters [from, to) of the first paragraph's text, as a reader dragging over it would.
async function select(page: Page, from: number, to: number): Promise<string> {
  return bookFrame(page).evaluate(
    ([from, to]) => {
      const text = document.querySelector('p')!.firstChild as Text
      const range = document.createRange()
      range.setStart(text, from)
      range.setEnd(text, to)
      const sel = document.getSelection()!
      sel.removeAllRanges()
      sel.addRange(range)
      return range.toString()
    },
    [from, to],
  )
}

// The passages drawn in each colour in the shown book document.
async function drawn(page: Page): Promise<Record<string, string[]>> {
  return bookFrame(page).evaluate(() => {
    const out: Record<string, string[]> = {}
    const highlights = (CSS as unknown as { highlights: Map<string, Set<Range>> }).highlights
    for (const [name, h] of highlights) out[name] = [...h].map((r) => r.toString())
    return out
  })
}

// The middle of the first drawn highlight, in the window's coordinates.
async function highlightPoint(page: Page): Promise<{ x: number; y: number }> {
  const frame = bookFrame(page)
  const inFrame = await frame.evaluate(() => {
    const highlights = (CSS as unknown as { highlights: Map<string, Set<Range>> }).highlights
    const range = [...[...highlights.values()][0]][0]
    const r = range.getClientRects()[0]
    return { x: r.left + r.width / 2, y: r.top + r.height / 2 }
  })
  const box = (await (await frame.frameElement()).boundingBox())!
  return { x: box.x + inFrame.x, y: box.y + inFrame.y }
}

describe('highlights', () => {
  it('highlight a selection, change its colour, undo, add a note, and find both after a reload and a new font size', async () => {
    const id = await addBook(server, { title: 'Marked Book', format: 'epub', bytes: epub('Marked Book', proseChapters(3, 6000)) })
    const page = await newPage()
    await openReader(page, server, id)
    const passage = await select(page, 4, 60)

    // With no pen yet, the colour toolbar offers the colours; choosing one makes it the pen.
    await page.click('[aria-label="Highlight yellow"]')
    await expect.poll(() => drawn(page), POLL).toEqual({ 'ln-yellow': [passage] })
    const rows = await server.invoke<{ text: string; color: string; page: number; anchor: string }[]>('highlights.list', { bookId: id })
    expect(rows).toHaveLength(1)
    expect(rows[0]).toMatchObject({ text: passage.replace(/\s+/g, ' ').trim(), color: 'yellow', page: 1 })
    expect(rows[0].anchor).toMatch(/^(flow2|chap2):o\d+-\d+$/)

    // Clicking the highlight offers to change or delete it.
    const at = await highlightPoint(page)
    await page.mouse.click(at.x, at.y)
    await page.click('[aria-label="Change to blue"]')
    await expect.poll(() => drawn(page), POLL).toEqual({ 'ln-blue': [passage] })
    await page.keyboard.press('Control+z')
    await expect.poll(() => drawn(page), POLL).toEqual({ 'ln-yellow': [passage] })
    await page.mouse.click(at.x, at.y)
    await page.click('[aria-label="Change to blue"]')
    await expect.poll(() => drawn(page), POLL).toEqual({ 'ln-blue': [passage] })

    // The pen is yellow now: the next selection is highlighted at once, and merges with nothing.
    const second = await select(page, 100, 140)
    await expect.poll(() => drawn(page), POLL).toEqual({ 'ln-blue': [passage], 'ln-yellow': [second] })

    // A note beside the book, typed while the page can still be turned from the field.
    await page.click('[aria-label="Notepad"]')
    const field = page.locator('textarea[aria-label="Notes on this book"]')
    await expect.poll(() => field.evaluate((f) => f === document.activeElement), POLL).toBe(true)
    const noteWrites: string[] = []
    page.on('request', (r) => r.postData()?.includes('"highlights.saveNote"') && noteWrites.push(r.postData()!))
    await page.click('button:has-text("+ Page 1")')
    await page.keyboard.type('the mills by the river')
    await expect.poll(() => page.locator('.notepad-foot').textContent(), POLL).toBe('PgDn / PgUp turn the page7 words · saved')
    // Edits closer together than half a second are saved once.
    expect(noteWrites).toHaveLength(1)
    await page.keyboard.press('PageDown')
    await expect.poll(() => page.locator('.reader-page-number').textContent(), POLL).toMatch(/^Page 2 of/)
    await page.keyboard.press('PageUp')
    await expect.poll(() => page.locator('.reader-page-number').textContent(), POLL).toMatch(/^Page 1 of/)

    await page.reload()
    await openReader(page, server, id)
    await expect.poll(() => drawn(page), POLL).toEqual({ 'ln-blue': [passage], 'ln-yellow': [second] })
    await expect.poll(() => field.inputValue(), POLL).toBe('Page 1: the mills by the river')
    expect(await server.invoke('highlights.note', { bookId: id })).toBe('Page 1: the mills by the river')

    await page.click('button:has-text("Reader settings")')
    await page.locator('input[aria-label="Font size"]').fill('150')
    await page.click('.reader-panel-backdrop')
    await expect.poll(() => drawn(page), POLL).toEqual({ 'ln-blue': [passage], 'ln-yellow': [second] })

    // The list shows both in reading order; choosing one closes the list.
    await page.click('.highlighter-button')
    await page.click('text=🖍 All highlights (2)')
    await expect.poll(() => page.locator('.highlights-panel h2').textContent(), POLL).toBe('Highlights (2)')
    expect(await page.locator('.highlights-page').allTextContents()).toEqual(['Page 1', 'Page 1'])
    await page.click('.highlights-entry >> nth=1')
    await expect.poll(() => page.locator('.highlights-panel').count(), POLL).toBe(0)
    await page.close()
  })

  it('exports a book’s highlights and notes as Markdown in reading order', async () => {
    const id = await addBook(server, { title: 'Exported Book', format: 'epub', bytes: epub('Exported Book', proseChapters(2, 3000)) })
    const page = await newPage()
    await openReader(page, server, id)
    await page.click('.highlighter-button')
    await page.click('[aria-label="Highlighter green"]')
    await page.click('.highlighter-menu [aria-label="Close"]')
    const later = await select(page, 50, 80)
    await expect.poll(async () => (await drawn(page))['ln-green']?.length ?? 0, POLL).toBe(1)
    const first = await select(page, 0, 20)
    await expect.poll(async () => (await drawn(page))['ln-green']?.length ?? 0, POLL).toBe(2)
    await server.invoke('highlights.saveNote', { bookId: id, text: 'Look at the mills.' })
    // The chapters reach the core once the book is measured.
    const expected =
      '# Exported Book\n\nby Test Author\n\n## Chapter 1\n\n' +
      `> ${first.trim()}\n\nPage 1 · green\n\n` +
      `> ${later.trim()}\n\nPage 1 · green\n\n` +
      '## Notes\n\nLook at the mills.\n'
    await expect.poll(() => server.invoke<string>('highlights.export', { bookId: id, format: 'md' }), POLL).toBe(expected)

    // The highlights list saves the same text as a file.
    await page.click('.highlighter-button')
    await page.click('text=🖍 All highlights (2)')
    const [download] = await Promise.all([page.waitForEvent('download'), page.click('button:has-text("Export Markdown")')])
    expect(download.suggestedFilename()).toBe('Exported Book - highlights.md')
    expect(readFileSync((await download.path())!, 'utf8')).toBe(expected)
    await page.close()
  })

  it('keeps a highlight saved just before the program is killed', async () => {
    const first = await startServer(buildReaderUi())
    let again: Awaited<ReturnType<typeof startServer>> | null = null
    try {
      const id = await addBook(first, { title: 'Killed Book', format: 'epub', bytes: epub('Killed Book', proseChapters(1, 2000)) })
      const step = { op: 'create', anchor: 'chap2:o10-40', color: 'pink', text: 'a kept passage', page: 1, sortKey: 10 }
      await first.invoke('highlights.change', { bookId: id, steps: [step] })
      await first.kill!()
      again = await startServer(buildReaderUi(), first.appData)
      const rows = await again.invoke<{ text: string; color: string }[]>('highlights.list', { bookId: id })
      expect(rows.map((r) => [r.text, r.color])).toEqual([['a kept passage', 'pink']])
    } finally {
      await (again ?? first).stop()
    }
  })

  it('highlights text on a PDF page in its text layer, and draws it again when the page comes back', async () => {
    const id = await addBook(server, { title: 'Printed Book', format: 'pdf', bytes: pdf(3) })
    // "Ask me each time": the toolbar offers the colours for every selection.
    await server.invoke('settings.put', { key: 'highlight_color', value: 'ask' })
    // Saved against a longer text of page 2 than its text layer holds: folded back once the page shows.
    const step = { op: 'create', anchor: 'chap2:p1:1000-1006', color: 'blue', text: 'old', page: 2, sortKey: 1_001_000 }
    await server.invoke('highlights.change', { bookId: id, steps: [step] })
    const page = await newPage()
    await openReader(page, server, id)
    const frame = await pageFrame(page)
    const layerText = () =>
      frame.evaluate(() => {
        const h = (CSS as unknown as { highlights: Map<string, Set<Range>> }).highlights.get('ln-pink')
        return h ? [...h].map((r) => r.toString()) : []
      })
    const selected = await frame.evaluate(() => {
      const walker = document.createTreeWalker(document.querySelector('.textLayer')!, NodeFilter.SHOW_TEXT)
      const text = walker.nextNode() as Text
      const range = document.createRange()
      range.setStart(text, 0)
      range.setEnd(text, 6)
      document.getSelection()!.removeAllRanges()
      document.getSelection()!.addRange(range)
      return range.toString()
    })
    expect(selected).toBe('Page 1')
    await page.click('[aria-label="Highlight pink"]')
    await expect.poll(layerText, POLL).toEqual(['Page 1'])
    const rows = await server.invoke<{ anchor: string; page: number; sort_key: number; text: string }[]>('highlights.list', { bookId: id })
    expect(rows.map((r) => [r.anchor, r.page, r.sort_key, r.text])[0]).toEqual(['chap2:p0:0-6', 1, 0, 'Page 1'])

    await page.click('.reader-side-next')
    await waitForPage(page, 2)
    const second = await pageFrame(page)
    await expect.poll(() => second.evaluate(() => document.querySelector('.textLayer')?.textContent?.startsWith('Page 2')), POLL).toBe(true)
    const length = await second.evaluate(() => document.querySelector('.textLayer')!.textContent!.length)
    const start = 1000 % length
    const end = Math.min(1006 - (1000 - start), length)
    await expect
      .poll(async () => (await server.invoke<{ anchor: string; sort_key: number }[]>('highlights.list', { bookId: id })).map((r) => [r.anchor, r.sort_key]), POLL)
      .toEqual([['chap2:p0:0-6', 0], [`chap2:p1:${start}-${end}`, 1_000_000 + start]])
    await page.click('.reader-side-prev')
    await waitForPage(page, 1)
    await expect.poll(async () => (await (await pageFrame(page)).evaluate(() => {
      const h = (CSS as unknown as { highlights: Map<string, Set<Range>> }).highlights.get('ln-pink')
      return h ? [...h].map((r) => r.toString()) : []
    })), POLL).toEqual(['Page 1'])
    await page.close()
  })
})
