// PDFs in the reader (browser mode): every way a PDF carries its text draws as poppler draws it, the
// page sits between the bars, and what shows while a PDF opens.
import { afterAll, beforeAll, describe, expect, it } from 'vitest'
import type { Page } from 'playwright-core'
import { blankPage, canvasPage, likeness, pageFrame, popplerPage, SAME_PAGE } from './pageCompare'
import {
  boxesPage,
  identityPage,
  pagesPdf,
  predefinedCMapPage,
  scanPage,
  standardFontsPage,
  trueTypePage,
  type1Page,
} from './pdfFiles'
import { pdf } from './readerBooks'
import { addBook, openReader, readerProgramForTests, waitForPage } from './readerHarness'

const { server, newPage } = readerProgramForTests()

// One page of each kind, in this order.
const KINDS: [string, () => ReturnType<typeof trueTypePage>][] = [
  ['an embedded TrueType font', trueTypePage],
  ['an embedded Type 1 font', type1Page],
  ['the standard fonts, not embedded', standardFontsPage],
  ['an embedded CID font (Identity-H)', identityPage],
  ['a CID font through a predefined character map, not embedded', predefinedCMapPage],
  ['a scanned page (a picture only)', scanPage],
]

describe('a PDF of every kind', () => {
  let page: Page
  const kinds = pagesPdf(KINDS.map(([, make]) => make()))

  beforeAll(async () => {
    const id = await addBook(server, { title: 'Every Kind', format: 'pdf', bytes: kinds })
    page = await newPage()
    await openReader(page, server, id)
  }, 120_000)
  afterAll(() => page?.close())

  it('draws each page as poppler does, and a blank or boxed page does not pass for one', async () => {
    const results: string[] = []
    for (let i = 0; i < KINDS.length; i++) {
      if (i > 0) {
        await page.keyboard.press('ArrowRight')
        await waitForPage(page, i + 1)
      }
      const drawn = await canvasPage(await pageFrame(page))
      const reference = popplerPage(kinds, i + 1, drawn.width, drawn.height)
      const score = likeness(drawn, reference)
      results.push(`${KINDS[i][0]}: ${score.toFixed(3)}`)
      expect(score, KINDS[i][0]).toBeGreaterThanOrEqual(SAME_PAGE)
      if (i === 0) {
        // The comparison itself: the same lines with every glyph a box, and an empty page, are other pages.
        const boxes = popplerPage(pagesPdf([boxesPage()]), 1, drawn.width, drawn.height)
        expect(likeness(drawn, boxes)).toBeLessThan(SAME_PAGE)
        expect(likeness(reference, boxes)).toBeLessThan(SAME_PAGE)
        expect(likeness(drawn, blankPage(drawn.width, drawn.height))).toBeLessThan(SAME_PAGE)
      }
    }
    console.log(results.join('\n'))
  })
})

describe('a printed page in the window', () => {
  it('fits between the top bar and the footer', async () => {
    const id = await addBook(server, { title: 'Tall Pages', format: 'pdf', bytes: pdf(2) })
    const page = await newPage()
    await openReader(page, server, id)
    const frame = await pageFrame(page)
    const shown = (await (await frame.frameElement()).boundingBox())!
    const top = (await page.locator('.reader-top').boundingBox())!
    const bottom = (await page.locator('.reader-bottom').boundingBox())!
    expect(shown.height).toBeGreaterThan(300)
    expect(shown.y).toBeGreaterThanOrEqual(top.y + top.height - 1)
    expect(shown.y + shown.height).toBeLessThanOrEqual(bottom.y + 1)
    await page.close()
  })

  it('says the book is opening, not "Page 0 of 0", until its first page shows', async () => {
    const id = await addBook(server, { title: 'Held Back', format: 'pdf', bytes: pdf(2) })
    const page = await newPage()
    // The book's file is held back until the screen was looked at.
    let release: () => void = () => {}
    const held = new Promise<void>((resolve) => (release = resolve))
    await page.route('**/data/books/**', async (route) => {
      await held
      await route.continue()
    })
    await page.goto(`${server.url}/testbed/reader.html?token=${server.token}&book=${id}`)
    await page.waitForSelector('.reader-loading')
    const bars = async () => [await page.textContent('.reader-page-control'), await page.textContent('.reader-bottom')]
    await expect.poll(bars).toEqual(['Opening book…', expect.stringContaining('Opening book…')])
    release()
    await page.waitForSelector('body[data-reader-ready="1"]', { timeout: 60_000 })
    expect(await bars()).toEqual(['Page 1 of 2', expect.stringMatching(/^1\s*2/)])
    await page.close()
  })
})

describe('opening PDFs', () => {
  it('starts the renderer once for every PDF a window opens', async () => {
    const id = await addBook(server, { title: 'Twice Opened', format: 'pdf', bytes: pdf(2) })
    const page = await newPage()
    const workers: string[] = []
    page.on('worker', (w) => workers.push(w.url()))
    await openReader(page, server, id)
    await page.click('.reader-back')
    await page.click('#reopen')
    await openReader(page, server, id, 2)
    expect(workers.filter((url) => url.includes('pdf.worker'))).toHaveLength(1)
    await page.close()
  })

  it('tells how much of a large file is read', async () => {
    const bytes = pagesPdf([identityPage()]) // over 6 MB: its font is embedded whole
    const id = await addBook(server, { title: 'Large File', format: 'pdf', bytes })
    const page = await newPage()
    const cdp = await page.context().newCDPSession(page)
    await cdp.send('Network.emulateNetworkConditions', {
      offline: false,
      latency: 0,
      downloadThroughput: 4 * 1024 * 1024,
      uploadThroughput: -1,
    })
    await page.goto(`${server.url}/testbed/reader.html?token=${server.token}&book=${id}`)
    await page.waitForFunction(() => /Opening book… \d+%/.test(document.querySelector('.reader-loading')?.textContent ?? ''), null, {
      timeout: 20_000,
      polling: 50,
    })
    await cdp.send('Network.emulateNetworkConditions', { offline: false, latency: 0, downloadThroughput: -1, uploadThroughput: -1 })
    await page.waitForSelector('body[data-reader-ready="1"]', { timeout: 60_000 })
    await page.close()
  })
})
