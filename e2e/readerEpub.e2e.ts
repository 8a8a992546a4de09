// Reflowable books in the reader: the reader's settings over a book's own styles, the page colour around
// the text, the opening screen after a saved position, a tracker that cannot start, and the chapter list.
import { describe, expect, it } from 'vitest'
import type { Page } from 'playwright-core'
import { epub, proseChapters } from './readerBooks'
import { addBook, openReader, pageNumber, readerProgramForTests, waitForPage } from './readerHarness'

const POLL = { timeout: 10_000 }

const { server, newPage } = readerProgramForTests()

function bookFrame(page: Page) {
  const frame = page.frames().find((f) => f.url().startsWith('blob:'))
  if (!frame) throw new Error('No book document is shown')
  return frame
}

// Font sizes in pixels of the first paragraph and heading of the shown book document.
async function textSizes(page: Page): Promise<{ p: number; h1: number }> {
  return bookFrame(page).evaluate(() => ({
    p: parseFloat(getComputedStyle(document.querySelector('p')!).fontSize),
    h1: parseFloat(getComputedStyle(document.querySelector('h1')!).fontSize),
  }))
}

async function setFontSize(page: Page, percent: number) {
  await page.locator('input[aria-label="Font size"]').fill(String(percent))
  await page.waitForFunction((n) => document.querySelector('.reader-settings')?.textContent?.includes(`${n}%`), percent)
}

// Colours of the window's pixels at the given points, as "r,g,b".
async function pixels(page: Page, points: [number, number][]): Promise<string[]> {
  const shot = (await page.screenshot()).toString('base64')
  return page.evaluate(
    async ({ shot, points }) => {
      const image = await createImageBitmap(await (await fetch(`data:image/png;base64,${shot}`)).blob())
      const canvas = new OffscreenCanvas(image.width, image.height)
      const ctx = canvas.getContext('2d')!
      ctx.drawImage(image, 0, 0)
      return points.map(([x, y]) => Array.from(ctx.getImageData(x, y, 1, 1).data.slice(0, 3)).join(','))
    },
    { shot, points },
  )
}

describe('the reader’s settings over a book’s own styles', () => {
  it.each([
    ['keywords and em', 'body { font-size: medium } p { font-size: 1em } h1 { font-size: 2em }'],
    ['points and pixels', 'p { font-size: 12pt; line-height: 1.1 } h1 { font-size: 24px } @media screen { p { font-size: 11pt } }'],
  ])('scale a book that sizes its text in %s, keeping headings larger', async (_, css) => {
    const id = await addBook(server, { title: 'Styled Book', format: 'epub', bytes: epub('Styled Book', proseChapters(2, 4000), { css }) })
    const page = await newPage()
    await openReader(page, server, id)
    await page.click('button:has-text("Reader settings")')
    await setFontSize(page, 100)
    await expect.poll(async () => (await textSizes(page)).p, POLL).toBeCloseTo(css.includes('11pt') ? 14.667 : 16, 1)
    const normal = await textSizes(page)
    await setFontSize(page, 150)
    await expect.poll(async () => (await textSizes(page)).p, POLL).toBeCloseTo(normal.p * 1.5, 1)
    const large = await textSizes(page)
    expect(large.h1).toBeCloseTo(normal.h1 * 1.5, 1)
    expect(large.h1).toBeGreaterThan(large.p)
    await page.close()
  })

  it('paints the whole reading area and, for a dark page, the bars in the page colour, following live changes', async () => {
    const id = await addBook(server, {
      title: 'Coloured Book',
      format: 'epub',
      bytes: epub('Coloured Book', proseChapters(2, 4000), { css: 'p { color: #222222 }' }),
    })
    const page = await newPage()
    await openReader(page, server, id)
    await page.click('button:has-text("Reader settings")')
    await page.click('.reader-choice:has-text("Dark")')
    await page.click('.reader-panel-backdrop')
    // Margins left, right and above the text, and the two bars' empty right ends.
    const margins: [number, number][] = [
      [40, 150],
      [1060, 150],
      [550, 60],
    ]
    const bars: [number, number][] = [
      [1095, 20],
      [1095, 740],
    ]
    const dark = '12,10,9'
    await expect.poll(() => pixels(page, [...margins, ...bars]), POLL).toEqual(Array(5).fill(dark))
    expect(await bookFrame(page).evaluate(() => getComputedStyle(document.querySelector('p')!).color)).toBe(
      'rgb(231, 229, 228)',
    )

    await page.click('button:has-text("Reader settings")')
    await page.click('.reader-choice:has-text("Warm paper")')
    await page.click('.reader-panel-backdrop')
    await expect.poll(() => pixels(page, margins), POLL).toEqual(Array(3).fill('245,236,217'))
    expect((await pixels(page, bars)).every((p) => p !== dark)).toBe(true)
    await page.close()
  })
})

describe('counting a book the first time it opens', () => {
  it('counts away from the page exactly what the parsed chapters count, and shows the first screen meanwhile', async () => {
    const tricky = [
      '<p>Fish &amp; chips &#233;t&#xE9; &lt;3&gt;</p><!-- a note --><p>a <!-- x --> b<![CDATA[ never ]]>c</p>',
      '<p>no&#160;break here</p><p>and   more</p>',
      '<script>var x = 1</script><p epub:type="note" xmlns:epub="http://www.idpf.org/2007/ops">note</p><p/>',
    ]
    const chapters = proseChapters(5, 3000).map((c, i) => ({ ...c, body: (tricky[i] ?? '') + c.body }))
    const id = await addBook(server, { title: 'Counted Away', format: 'epub', bytes: epub('Counted Away', chapters) })
    const page = await newPage()
    const errors: string[] = []
    page.on('console', (m) => m.type() === 'error' && errors.push(m.text()))
    await openReader(page, server, id)
    expect(errors.filter((e) => e.includes('away from the page'))).toEqual([])
    const inWorker = await page.evaluate(() => {
      const c = (window as unknown as { readerController: { chapterFiles: () => unknown[] } }).readerController
      return c.chapterFiles().every(Boolean)
    })
    expect(inWorker).toBe(true)
    const [row] = await server.invoke<{ section_chars: string }[]>('plugin:sql|select', {
      db: 'sqlite:leafnest.db',
      query: 'SELECT section_chars FROM books WHERE id = $1',
      values: [id],
    })
    const onPage = await page.evaluate(async () => {
      type Counting = { fbBook: { sections: unknown[] }; countSection: (i: number) => Promise<number> }
      const c = (window as unknown as { readerController: Counting }).readerController
      return Promise.all(c.fbBook.sections.map((_, i) => c.countSection(i)))
    })
    expect(JSON.parse(row.section_chars).chars).toEqual(onPage)
    await page.close()
  })
})

describe('the opening screen', () => {
  it('can count again when the saved position says so, also deep inside a part of the book', async () => {
    const id = await addBook(server, { title: 'Resumed Book', format: 'epub', bytes: epub('Resumed Book', proseChapters(4, 9000)) })
    await server.invoke('reader.savePosition', { bookId: id, cfi: 'flow2:o20000~t', page: 14 })
    const page = await newPage()
    await openReader(page, server, id)
    await expect
      .poll(async () => (await server.invoke<{ remainingMs: number | null } | null>('tracker.status'))?.remainingMs ?? null, POLL)
      .toBeTypeOf('number')
    await page.close()
  })

  it('shows the saved screen first and the rest of its part of the book around it', async () => {
    const id = await addBook(server, { title: 'Long Part', format: 'epub', bytes: epub('Long Part', proseChapters(4, 9000)) })
    await server.invoke('reader.savePosition', { bookId: id, cfi: 'flow2:o20000', page: 14 })
    const page = await newPage()
    await openReader(page, server, id)
    const screen = () =>
      page.evaluate(() => {
        const c = (window as unknown as { readerController: { lastPage: { start: number; end: number } } }).readerController
        return [c.lastPage.start, c.lastPage.end]
      })
    expect((await pageNumber(page)).display).toBe(14)
    const first = await screen()
    const chapters = () => bookFrame(page).evaluate(() => document.querySelectorAll('[data-ln-section]').length)
    await expect.poll(chapters, POLL).toBe(4)
    await page.keyboard.press('ArrowLeft')
    await waitForPage(page, 13)
    await page.keyboard.press('ArrowRight')
    await waitForPage(page, 14)
    expect(await screen()).toEqual(first)
    await page.close()
  })

  it('fails with the reason when the reading progress cannot be loaded, instead of reading untracked', async () => {
    const id = await addBook(server, { title: 'Untracked Book', format: 'epub', bytes: epub('Untracked Book', proseChapters(2, 3000)) })
    const sql = (query: string) => server.invoke('plugin:sql|execute', { db: 'sqlite:leafnest.db', query, values: [] })
    const page = await newPage()
    await sql('ALTER TABLE pages_read RENAME TO pages_read_away')
    try {
      await page.goto(`${server.url}/testbed/reader.html?token=${server.token}&book=${id}`)
      await page.waitForSelector('.reader-error')
    } finally {
      await sql('ALTER TABLE pages_read_away RENAME TO pages_read')
    }
    expect(await page.textContent('.reader-error')).toContain(
      'Your reading progress for this book couldn’t be loaded, so the pages you read now wouldn’t count.',
    )
    await page.close()
  })
})

describe('the chapter list', () => {
  it('gives every chapter its first page, also in parts never shown, the later of two at the same place', async () => {
    // Three chapters of 520,000 characters: the first two make one part of the book, the third another.
    const nav =
      '<li><a href="c0.xhtml">Part One</a><ol><li><a href="c0.xhtml">Chapter 1</a></li><li><a href="c1.xhtml">Chapter 2</a></li></ol></li>' +
      '<li><a href="c2.xhtml">Chapter 3</a></li>'
    const id = await addBook(server, { title: 'Parted Book', format: 'epub', bytes: epub('Parted Book', proseChapters(3, 520_000), { nav }) })
    const page = await newPage()
    await openReader(page, server, id)
    type Controller = { chapterPages: () => Promise<{ label: string; startPage: number }[]>; layout: { starts: number[] } }
    const [pages, secondPart] = await page.evaluate(async () => {
      const c = (window as unknown as { readerController: Controller }).readerController
      return [await c.chapterPages(), Math.floor(c.layout.starts[1] / 1500) + 1] as const
    })
    expect(pages.map((p) => p.label)).toEqual(['Part One', 'Chapter 1', 'Chapter 2', 'Chapter 3'])
    expect(pages[0].startPage).toBe(1)
    expect(pages[1].startPage).toBe(1)
    expect(pages[2].startPage).toBeGreaterThan(300) // after 520,000 characters
    expect(pages[3].startPage).toBe(secondPart)
    await page.keyboard.press('ArrowRight')
    const chapterNow = () => page.evaluate((book) => JSON.parse(localStorage.getItem('tomelin.chapterNow') ?? '{}')[book], id)
    await expect.poll(chapterNow, POLL).toBe('Chapter 1')
    await page.close()
  })
})
