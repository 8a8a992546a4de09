// Search inside the open book: Ctrl+F, results with chapter, page and context, stepping with Enter and
// Shift+Enter, letter case and accents ignored, and the page still turning while a search runs.
import { describe, expect, it } from 'vitest'
import type { Page } from 'playwright-core'
import { epub, prose } from './readerBooks'
import { addBook, openReader, pageNumber, readerProgramForTests, waitForPage } from './readerHarness'

const POLL = { timeout: 15_000 }

const { server, newPage } = readerProgramForTests()

// Chapters of plain prose with the word "Café" at known places: twice in chapter 1 (pages 1 and 3) and
// once in chapter 2, a few pages in.
function searchBook(): Buffer {
  const filler = (n: number, seed: number) => prose(n, seed).map((p) => `<p>${p}</p>`).join('')
  const chapters = [
    { title: 'Chapter 1', body: `<h1>Chapter 1</h1><p>Start at the Café by the mill.</p>${filler(3500, 1)}<p>Back at the cafe again.</p>${filler(2000, 2)}` },
    { title: 'Chapter 2', body: `<h1>Chapter 2</h1>${filler(4000, 3)}<p>The last CAFÉ of the valley.</p>${filler(2000, 4)}` },
  ]
  return epub('Search Book', chapters)
}

async function marked(page: Page): Promise<string[]> {
  const frames = page.frames().filter((f) => f.url().startsWith('blob:'))
  const out: string[] = []
  for (const f of frames) {
    out.push(
      ...(await f.evaluate(() => {
        const h = (CSS as unknown as { highlights: Map<string, Set<Range>> }).highlights.get('ln-search')
        return h ? [...h].map((r) => r.toString()) : []
      })),
    )
  }
  return out
}

describe('search inside a book', () => {
  it('finds a word whatever its case and accents, steps to the third match and shows its page', async () => {
    const id = await addBook(server, { title: 'Search Book', format: 'epub', bytes: searchBook() })
    const page = await newPage()
    await openReader(page, server, id)
    await page.keyboard.press('Control+f')
    const field = page.locator('input[aria-label="Search in this book"]')
    await expect.poll(() => field.evaluate((f) => f === document.activeElement), POLL).toBe(true)
    await field.fill('cafe')
    await expect.poll(() => page.locator('.reader-search-status').textContent(), POLL).toBe('3 matches')
    const where = await page.locator('.reader-search-where').allTextContents()
    expect(where.map((w) => w.replace(/ · Page \d+$/, ''))).toEqual(['Chapter 1', 'Chapter 1', 'Chapter 2'])
    const pages = where.map((w) => Number(/Page (\d+)$/.exec(w)![1]))
    expect(pages[0]).toBe(1)
    expect(pages[1]).toBeGreaterThan(1)
    expect(pages[2]).toBeGreaterThan(pages[1])
    expect(await page.locator('.reader-search-context').allTextContents()).toEqual([
      expect.stringMatching(/^Chapter 1 Start at the Café by the mill\. \w+/),
      expect.stringMatching(/^….* Back at the cafe again\. .*…$/),
      expect.stringContaining('The last CAFÉ of the valley.'),
    ])

    await field.press('Enter')
    await field.press('Enter')
    await field.press('Enter')
    await expect.poll(() => page.locator('.reader-search-status').textContent(), POLL).toBe('3 of 3 matches')
    await waitForPage(page, pages[2])
    await expect.poll(() => marked(page), POLL).toEqual(['CAFÉ'])
    await field.press('Shift+Enter')
    await waitForPage(page, pages[1])
    await expect.poll(() => marked(page), POLL).toEqual(['cafe'])

    // Choosing a result goes to it.
    await page.click('.reader-search-results li >> nth=0')
    await waitForPage(page, 1)
    await expect.poll(() => marked(page), POLL).toEqual(['Café'])

    // Pages turn while the box is open, and Escape closes it and clears the mark.
    await page.click('.reader-side-next')
    await waitForPage(page, 2)
    await field.press('Escape')
    await expect.poll(() => page.locator('.reader-search').count(), POLL).toBe(0)
    await expect.poll(() => marked(page), POLL).toEqual([])
    expect((await pageNumber(page)).display).toBe(2)
    await page.close()
  })
})
