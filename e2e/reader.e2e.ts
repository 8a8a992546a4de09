// The reader in browser mode with generated books: turning pages by keys, wheel and side buttons, the
// page field, reopening at the saved position, TXT and PDF books, reading settings, and book scripts
// that must never run.
import { afterAll, beforeAll, describe, expect, it } from 'vitest'
import type { Page } from 'playwright-core'
import { epub, pdf, plainText, proseChapters } from './readerBooks'
import { addBook, openReader, pageNumber, readerProgramForTests, waitForPage } from './readerHarness'

// Generous waits: the machine running the tests may be busy.
const POLL = { timeout: 10_000 }

const { server, newPage } = readerProgramForTests()

async function bookFrameStyle(page: Page, property: string): Promise<string[]> {
  const values: string[] = []
  for (const frame of page.frames()) {
    if (!frame.url().startsWith('blob:')) continue
    values.push(await frame.evaluate((p) => getComputedStyle(document.documentElement).getPropertyValue(p), property))
  }
  return values
}

describe('reading an EPUB', () => {
  let page: Page
  let bookId: string

  beforeAll(async () => {
    bookId = await addBook(server, { title: 'River Pages', format: 'epub', bytes: epub('River Pages', proseChapters(6, 9000)) })
    page = await newPage()
    await openReader(page, server, bookId)
  })
  afterAll(() => page?.close())

  it('opens at page 1 and measures the book once', async () => {
    const { display, total } = await pageNumber(page)
    expect(display).toBe(1)
    expect(total).toBeGreaterThanOrEqual(36) // 6 × 9,000 counted characters at least
    const [row] = await server.invoke<{ total_pages: number; section_chars: string }[]>('plugin:sql|select', {
      db: 'sqlite:leafnest.db',
      query: 'SELECT total_pages, section_chars FROM books WHERE id = $1',
      values: [bookId],
    })
    expect(row.total_pages).toBe(total)
    expect(JSON.parse(row.section_chars).v).toBe(2)
  })

  // The six chapters make one part of the book, first shown with chapter 1 only and filled after.
  it('measures every chapter of the opening part at its place, once the part is filled', async () => {
    type Controller = { chapters: { label: string; start: number }[] }
    const chapters = () =>
      page.evaluate(() => (window as unknown as { readerController: Controller }).readerController.chapters)
    await expect.poll(async () => (await chapters()).map((c) => c.label), POLL).toEqual(
      Array.from({ length: 6 }, (_, i) => `Chapter ${i + 1}`),
    )
    const starts = (await chapters()).map((c) => c.start)
    expect(starts[0]).toBe(0)
    for (let i = 1; i < starts.length; i++) expect(starts[i] - starts[i - 1]).toBeGreaterThanOrEqual(9000)
  })

  it('turns pages with keys, the wheel and the side buttons', async () => {
    await page.keyboard.press('ArrowRight')
    await waitForPage(page, 2)
    await page.keyboard.press('ArrowLeft')
    await waitForPage(page, 1)
    await page.keyboard.press('Space')
    await waitForPage(page, 2)

    await page.mouse.move(550, 380)
    await page.mouse.wheel(0, 120)
    await waitForPage(page, 3)
    await page.waitForTimeout(400)
    await page.mouse.wheel(0, -120)
    await waitForPage(page, 2)

    await page.click('button[aria-label="Next page"]')
    await waitForPage(page, 3)
    await page.click('button[aria-label="Previous page"]')
    await waitForPage(page, 2)
  })

  it('jumps with the page field, keeping only digits', async () => {
    const { total } = await pageNumber(page)
    await page.click('.reader-page-number')
    const field = page.locator('.reader-page-field')
    await field.fill('')
    await field.pressSequentially('abc123')
    expect(await field.inputValue()).toBe('123')
    await field.fill('')
    await field.pressSequentially('1234567')
    expect(await field.inputValue()).toBe('123456')
    await field.press('Enter')
    await waitForPage(page, total)

    await page.click('.reader-page-number')
    await page.locator('.reader-page-field').fill('0')
    await page.locator('.reader-page-field').press('Enter')
    await waitForPage(page, 1)

    await page.click('.reader-page-number')
    await page.locator('.reader-page-field').fill('7')
    await page.locator('.reader-page-field').press('Enter')
    await waitForPage(page, 7)
  })

  it('reopens at the page it was closed on 300 ms after a turn', async () => {
    await page.keyboard.press('ArrowRight')
    await waitForPage(page, 8)
    await page.waitForTimeout(300)
    await page.click('.reader-back')
    await page.waitForSelector('#reopen')
    const [saved] = await server.invoke<{ cfi: string; page: number }[]>('plugin:sql|select', {
      db: 'sqlite:leafnest.db',
      query: 'SELECT cfi, page FROM reading_positions WHERE book_id = $1',
      values: [bookId],
    })
    expect(saved.page).toBe(8)
    expect(saved.cfi).toMatch(/^flow2:o\d+(~t)?$/)
    await page.click('#reopen')
    await openReader(page, server, bookId, 2)
    expect((await pageNumber(page)).display).toBe(8)
  })

  it('changes the font size and the page colour from the settings panel', async () => {
    await page.click('button:has-text("Reader settings")')
    await page.waitForSelector('.reader-settings h2:has-text("Reading settings")')
    const before = await bookFrameStyle(page, 'font-size')
    await page.locator('input[aria-label="Font size"]').fill('150')
    await page.waitForFunction(() => document.querySelector('.reader-settings')?.textContent?.includes('150%'))
    await expect.poll(() => bookFrameStyle(page, 'font-size'), POLL).not.toEqual(before)
    await page.click('.reader-choice:has-text("Warm paper")')
    await expect
      .poll(() => bookFrameStyle(page, 'background-color'), POLL)
      .toContain('rgb(245, 236, 217)')
    await expect
      .poll(async () => JSON.parse((await server.invoke<string>('settings.get', { key: 'reader_settings' })) ?? '{}'), POLL)
      .toMatchObject({ fontSize: 150, pageColor: 'paper' })
    // back to the defaults for the other tests
    await page.click('.reader-choice:has-text("Match app")')
    await page.click('text=Reset to defaults')
  })
  it('goes to a chapter from the contents, and answers the size, help and bar gestures', async () => {
    await page.click('button:has-text("Contents")')
    await page.click('.reader-toc button:has-text("Chapter 4")')
    await expect.poll(async () => (await pageNumber(page)).display, POLL).toBeGreaterThanOrEqual(18) // after three chapters of 9,000; the screen may begin in chapter 3
    expect(await page.locator('.reader-panel').count()).toBe(0)

    await page.keyboard.press('Control+Equal')
    await expect
      .poll(async () => JSON.parse((await server.invoke<string>('settings.get', { key: 'reader_settings' })) ?? '{}').fontSize, POLL)
      .toBe(120)
    await page.keyboard.press('Control+Digit0')
    await expect
      .poll(async () => JSON.parse((await server.invoke<string>('settings.get', { key: 'reader_settings' })) ?? '{}').fontSize, POLL)
      .toBe(110)

    await page.keyboard.press('Shift+Slash')
    await page.waitForSelector('text=Keyboard shortcuts >> visible=true')
    expect(await page.locator('[data-dialog]').count()).toBeGreaterThan(0)
    const before = await pageNumber(page)
    await page.keyboard.press('ArrowRight') // a dialog is open: the book stays
    await page.waitForTimeout(300)
    expect(await pageNumber(page)).toEqual(before)
    await page.keyboard.press('Escape')
    await expect.poll(() => page.locator('[data-dialog]').count(), POLL).toBe(0)

    await page.mouse.click(550, 380)
    await page.waitForSelector('.reader-page.bars-hidden')
    await page.mouse.click(550, 380)
    await page.waitForSelector('.reader-page:not(.bars-hidden)')
  })
})

describe('chapters of a book too large for one flow', () => {
  it('are measured as their part of the book is shown, and name the chapter being read', async () => {
    // Three chapters of 800,000 characters: each is a flow of its own.
    const id = await addBook(server, { title: 'Long Rivers', format: 'epub', bytes: epub('Long Rivers', proseChapters(3, 800_000)) })
    const page = await newPage()
    await openReader(page, server, id)
    type Controller = { chapters: { label: string; start: number }[]; layout: { starts: number[] } }
    const chapters = () =>
      page.evaluate(() => (window as unknown as { readerController: Controller }).readerController.chapters.map((c) => c.label))
    const chapterNow = () => page.evaluate((book) => JSON.parse(localStorage.getItem('tomelin.chapterNow') ?? '{}')[book], id)
    // Only the shown part is loaded; its chapter is known and named once the position is saved.
    expect(await chapters()).toEqual(['Chapter 1'])
    await page.keyboard.press('ArrowRight')
    await expect.poll(chapterNow, POLL).toBe('Chapter 1')

    await page.click('button:has-text("Contents")')
    await page.click('.reader-toc button:has-text("Chapter 3")')
    await expect.poll(chapters, POLL).toEqual(['Chapter 1', 'Chapter 3'])
    const [third, start] = await page.evaluate(() => {
      const c = (window as unknown as { readerController: Controller }).readerController
      return [c.chapters[1].start, c.layout.starts[2]]
    })
    expect(third).toBe(start)
    await expect.poll(chapterNow, POLL).toBe('Chapter 3')
    await page.close()
  })
})

describe('other formats', () => {
  it('opens a TXT book through the core', async () => {
    const id = await addBook(server, { title: 'Plain Tale', format: 'txt', bytes: plainText('Plain Tale', 20_000) })
    const page = await newPage()
    await openReader(page, server, id)
    expect(await page.textContent('.reader-title')).toBe('Plain Tale')
    const { total } = await pageNumber(page)
    expect(total).toBeGreaterThanOrEqual(14)
    await page.keyboard.press('ArrowRight')
    await waitForPage(page, 2)
    await page.close()
  })

  it('opens a PDF with one page per printed page', async () => {
    const id = await addBook(server, { title: 'Three Pages', format: 'pdf', bytes: pdf(3) })
    const page = await newPage()
    await openReader(page, server, id)
    expect(await pageNumber(page)).toEqual({ display: 1, total: 3 })
    await page.click('button[aria-label="Next page"]')
    await waitForPage(page, 2)
    await page.keyboard.press('ArrowRight')
    await waitForPage(page, 3)
    expect(await page.locator('button[aria-label="Next page"]').isDisabled()).toBe(true)

    // The printed pages are shown, and the text view is offered beside them.
    await page.click('button:has-text("Reader settings")')
    await page.waitForSelector('.reader-settings')
    expect(await page.locator('.reader-choice.selected:text-is("Original page")').count()).toBe(1)
    expect(await page.locator('.reader-choice:text-is("Text")').count()).toBe(1)
    expect(await page.locator('.reader-note:text-is("The pages exactly as printed. Choose Text to change the font and size.")').count()).toBe(1)
    await page.close()
  })
})

describe('book documents', () => {
  it('follow links inside the book and send links that leave it out of the program', async () => {
    const chapters = proseChapters(5, 6000)
    chapters[0].body =
      '<p><a id="inside" href="c3.xhtml">Go to chapter four</a> or <a id="outside" href="https://example.org/elsewhere">elsewhere</a></p>' +
      chapters[0].body
    const id = await addBook(server, { title: 'Linked', format: 'epub', bytes: epub('Linked', chapters) })
    const page = await newPage()
    await openReader(page, server, id)
    const readerUrl = page.url()
    await page.context().route('https://example.org/**', (r) => r.fulfill({ body: 'elsewhere', contentType: 'text/plain' }))
    const frame = page.frames().find((f) => f.url().startsWith('blob:'))!
    const [popup] = await Promise.all([page.waitForEvent('popup'), frame.click('#outside')])
    await popup.waitForLoadState()
    expect(popup.url()).toContain('example.org/elsewhere')
    await popup.close()
    expect(page.url()).toBe(readerUrl)
    expect((await pageNumber(page)).display).toBe(1)

    await frame.click('#inside')
    await expect.poll(async () => (await pageNumber(page)).display, POLL).toBeGreaterThanOrEqual(12) // three chapters of 6,000
    await page.close()
  })

  it('never run their own scripts', async () => {
    const attack = `
      top.document.title = 'hacked';
      top.__hacked = 1;
      const token = top.sessionStorage.getItem('tomelin.serveToken');
      fetch('/invoke', { method: 'POST', headers: { 'Content-Type': 'application/json', Authorization: 'Bearer ' + token },
        body: JSON.stringify({ name: 'settings.put', args: { key: 'hacked', value: 'yes' } }) });
      top.document.querySelector('button[aria-label="Next page"]').click();
      document.body.innerHTML = '<p>replaced</p>';`
    const chapters = proseChapters(2, 4000)
    chapters[0].body =
      `<script>${attack.replace(/</g, '\\u003c')}</script><p>First words.</p>` +
      `<img src="missing.png" onerror="top.__hacked = 2"/><a href="javascript:top.__hacked=3" id="js">x</a>` +
      chapters[0].body
    const id = await addBook(server, { title: 'Scripted', format: 'epub', bytes: epub('Scripted', chapters) })
    const page = await newPage()
    await openReader(page, server, id)
    await page.waitForTimeout(1500)
    expect(await page.title()).not.toBe('hacked')
    expect(await page.evaluate(() => (window as unknown as { __hacked?: number }).__hacked)).toBeUndefined()
    expect((await pageNumber(page)).display).toBe(1)
    expect(await server.invoke('settings.get', { key: 'hacked' })).toBeNull()
    const texts = await Promise.all(
      page.frames().filter((f) => f.url().startsWith('blob:')).map((f) => f.evaluate(() => document.body.textContent ?? '')),
    )
    expect(texts.join(' ')).toContain('First words.')
    await page.close()
  })

  it('give a word to Alt+click, to pick mode and to the right-click, without following a link', async () => {
    const chapters = proseChapters(2, 4000)
    chapters[0].body =
      '<p id="pick">Lanterns <span id="glow">glowing</span> <a id="link" href="c1.xhtml">softly</a> tonight.</p>' + chapters[0].body
    const id = await addBook(server, { title: 'Lanterns', format: 'epub', bytes: epub('Lanterns', chapters) })
    const page = await newPage()
    await openReader(page, server, id)
    const frame = page.frames().find((f) => f.url().startsWith('blob:'))!
    const picked = () => page.evaluate(() => document.body.getAttribute('data-picked'))
    const bars = () => page.locator('.reader-page').getAttribute('class')
    const barsBefore = await bars()

    // Alt+click: on the right edge of a word's last letter it is still that word.
    const glow = frame.locator('#glow')
    const box = (await glow.boundingBox())!
    await glow.click({ modifiers: ['Alt'], position: { x: box.width - 1, y: box.height / 2 } })
    await expect.poll(picked, POLL).toBe('alt:glowing')
    // Without Alt a click on the same word is an ordinary click: nothing is picked.
    await page.evaluate(() => document.body.removeAttribute('data-picked'))
    await frame.locator('#pick').click({ position: { x: 5, y: 5 } })
    expect(await picked()).toBeNull()

    // Pick mode: a crosshair over the book, and a click on a link picks its word instead of following it.
    await page.evaluate(() => (window as unknown as { readerController: { setPickMode(on: boolean): void } }).readerController.setPickMode(true))
    expect(await frame.locator('#pick').evaluate((e) => getComputedStyle(e).cursor)).toBe('crosshair')
    await frame.locator('#link').click()
    await expect.poll(picked, POLL).toBe('pick:softly')
    expect((await pageNumber(page)).display).toBe(1)
    expect(await bars()).toBe(barsBefore)
    await page.keyboard.press('Escape')
    expect(await frame.locator('#ln-pick-style').count()).toBe(0)

    // The right-click keeps the word under the pointer for the book's own menu.
    await frame.locator('#pick').click({ button: 'right', position: { x: 3, y: 5 } })
    const word = await page.evaluate(() => {
      const c = (window as unknown as { readerController: { contextWord(): { node: Text; offset: number } | null } }).readerController
      const point = c.contextWord()
      return point && point.node.data.slice(point.offset, point.offset + 8)
    })
    expect(word).toBe('Lanterns')
    await page.close()
  })
})
