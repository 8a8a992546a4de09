// Reading aloud in browser mode with the real core voice: the spoken word lights up and moves on, and at
// the end of the page the page turns and reading goes on. Headless Chromium has no speakers, so the clip
// may run silently; the lighting follows the player's clock either way.
import { afterAll, beforeAll, describe, expect, it } from 'vitest'
import type { Page } from 'playwright-core'
import { epub } from './readerBooks'
import { addBook, openReader, readerProgramForTests } from './readerHarness'

const { server, newPage } = readerProgramForTests()

// The word lit in the book, if any.
async function litWord(page: Page): Promise<string | null> {
  for (const frame of page.frames()) {
    if (!frame.url().startsWith('blob:')) continue
    const word = await frame
      .evaluate(() => {
        const light = (CSS as unknown as { highlights?: Map<string, Set<Range>> }).highlights?.get('ln-pacer')
        return light && light.size ? [...light][0].toString() : null
      })
      .catch(() => null)
    if (word) return word
  }
  return null
}

async function wordsLitUntil(page: Page, done: () => Promise<boolean>, seen: string[], timeoutMs = 30_000): Promise<string[]> {
  const end = Date.now() + timeoutMs
  while (Date.now() < end) {
    const word = await litWord(page)
    if (word && seen[seen.length - 1] !== word) seen.push(word)
    if (await done()) return seen
    await page.waitForTimeout(40)
  }
  throw new Error(`Timed out; words lit: ${seen.join(' ')}`)
}

describe('reading aloud', () => {
  let page: Page

  beforeAll(async () => {
    // One short sentence per screen: an empty block as tall as two columns follows each.
    const body = [
      'Amber lanterns glowed beside quiet harbour walls.',
      'Bright swallows circled above the mill.',
      'Copper kettles sang in the kitchen.',
      'Distant thunder rolled over the hills.',
      'Evening bells rang across the valley.',
      'Frosty meadows shimmered under moonlight.',
    ]
      .map((text) => `<p>${text}</p><div style="height: 200vh"></div>`)
      .join('')
    const chapters = [{ title: 'Harbour', body }]
    const bookId = await addBook(server, { title: 'Harbour Voices', format: 'epub', bytes: epub('Harbour Voices', chapters) })
    page = await newPage()
    await openReader(page, server, bookId)
  })
  afterAll(() => page?.close())

  it('lights each spoken word in turn and turns the page at its end', async () => {
    const screenText = () =>
      page.evaluate(() => (window as unknown as { readerController: { screenText(): string } }).readerController.screenText())
    const firstScreen = await screenText()
    expect(firstScreen).toContain('Amber')
    await page.click('button[aria-label="Reading pace: pacer, RSVP and read aloud"]')
    await page.click('[role="tab"]:has-text("Listen")')
    await page.waitForSelector('text=Voices ready on the processor, offline.')
    await page.click('button:has-text("Read this page aloud")')

    // Reading goes on until a word of the next screen is lit.
    const lit: string[] = []
    let nextScreen = ''
    const onNextScreen = async () => {
      const word = lit[lit.length - 1]
      if (!word || firstScreen.includes(word)) return false
      nextScreen = await screenText()
      return true
    }
    await wordsLitUntil(page, onNextScreen, lit)
    expect(nextScreen).not.toContain('Amber')
    expect(nextScreen).toContain(lit[lit.length - 1])
    // The light moved forward word by word through the first screen (a busy machine may show a word too
    // briefly to be seen between two looks).
    const firstWords = firstScreen.split(/\s+/).filter(Boolean)
    const seenFirst = lit.filter((w) => firstWords.includes(w))
    expect(seenFirst.length).toBeGreaterThanOrEqual(3)
    const order = seenFirst.map((w) => firstWords.indexOf(w))
    expect(order).toEqual([...order].sort((a, b) => a - b))
    expect(await page.textContent('[role="group"][aria-label="Read aloud"]')).toContain('Heart')

    await page.click('button[aria-label="Stop reading aloud"]')
    expect(await litWord(page)).toBeNull()
    expect(await page.$('[role="group"][aria-label="Read aloud"]')).toBeNull()
  })

  it('reads a book in another language with a voice of that language', async () => {
    const body = '<p>Les lanternes brillaient doucement près du port.</p>'
    const id = await addBook(server, {
      title: 'Lanternes',
      format: 'epub',
      bytes: epub('Lanternes', [{ title: 'Un', body }], { language: 'fr-FR' }),
    })
    const french = await newPage()
    await openReader(french, server, id)
    await french.click('button[aria-label="Reading pace: pacer, RSVP and read aloud"]')
    await french.click('[role="tab"]:has-text("Listen")')
    const first = french.locator('.pace-voice').first()
    expect(await first.textContent()).toContain('French (France)')
    expect(await first.getAttribute('aria-selected')).toBe('true')
    await french.click('button:has-text("Read this page aloud")')
    const words = 'Les lanternes brillaient doucement près du port.'.split(' ')
    await expect.poll(async () => words.includes((await litWord(french)) ?? ''), { timeout: 20_000 }).toBe(true)
    expect(await french.textContent('[role="group"][aria-label="Read aloud"]')).toContain('French (France)')
    await french.close()
  })
})
