// The pacer and RSVP in the real reader, on the page clock: the light or the word moves on after each
// word's time at the chosen speed, stops while paused, and the pacer waits at the end of the screen.
import { afterAll, beforeAll, describe, expect, it } from 'vitest'
import type { Page } from 'playwright-core'
import { pauseClock, settle } from './harness'
import { epub } from './readerBooks'
import { addBook, openReader, readerProgramForTests } from './readerHarness'

const { server, newPage } = readerProgramForTests()

async function litWord(page: Page): Promise<string | null> {
  return page.evaluate(() => {
    const c = (window as unknown as { readerController: { shownDocs: Map<Document, number> } }).readerController
    for (const d of c.shownDocs.keys()) {
      const light = (d.defaultView as unknown as { CSS: { highlights?: Map<string, Set<Range>> } }).CSS.highlights?.get('ln-pacer')
      if (light?.size) return [...light][0].toString()
    }
    return null
  })
}

async function run(page: Page, ms: number) {
  await page.clock.runFor(ms)
  await settle(page)
}

describe('the pacer and RSVP', () => {
  let page: Page

  beforeAll(async () => {
    // One short sentence on the first screen; an empty block as tall as two columns after it.
    const body = '<p>Amber lanterns <span id="glow">glowed</span> tonight.</p><div style="height: 200vh"></div><p>Bright swallows circled.</p>'
    const id = await addBook(server, { title: 'Paced Lines', format: 'epub', bytes: epub('Paced Lines', [{ title: 'One', body }]) })
    page = await newPage()
    await openReader(page, server, id)
    // The page's timers move only when the test moves them.
    await page.clock.install()
    await pauseClock(page)
  })
  afterAll(() => page?.close())

  it('moves the light at the pacer speed, pauses, and waits at the end of the screen', async () => {
    await page.click('button[aria-label="Reading pace: pacer, RSVP and read aloud"]')
    await page.click('.pace-tab button:has-text("Start")')
    await settle(page)
    expect(await litWord(page)).toBe('Amber')
    expect(await page.textContent('button[aria-label="Reading pace: pacer, RSVP and read aloud"]')).toBe('200 wpm')
    // At 200 wpm a plain word stays 300 ms; "lanterns" (8 letters) too.
    await run(page, 299)
    expect(await litWord(page)).toBe('Amber')
    await run(page, 1)
    expect(await litWord(page)).toBe('lanterns')

    await page.click('button[aria-label="Pause the pacer (P)"]')
    await run(page, 5000)
    expect(await litWord(page)).toBe('lanterns')
    await page.click('button[aria-label="Resume the pacer (P)"]')
    await settle(page)
    expect(await litWord(page)).toBe('lanterns')
    await run(page, 300)
    expect(await litWord(page)).toBe('glowed')
    // "tonight." ends a sentence: 1.8 × 300 ms, then the pacer waits for the page to turn.
    await run(page, 300)
    expect(await litWord(page)).toBe('tonight.')
    await run(page, 540)
    expect(await litWord(page)).toBeNull()
    expect(await page.textContent('.pacer-buttons')).toContain('Again')
    // The floating buttons closed the menu; it opens again on the pacer's tab.
    await page.click('button[aria-label="Reading pace: pacer, RSVP and read aloud"]')
    expect(await page.textContent('.pace-tab')).toContain('End of the page. Turn the page and it carries on from the top.')
    await page.click('.pace-tab button:has-text("Stop")')
    expect(await page.$('.pacer-buttons')).toBeNull()
  })

  it('shows one word at a time in RSVP, with its keys', async () => {
    await page.click('[role="tab"]:has-text("RSVP")')
    await page.click('button:has-text("Start RSVP")')
    await settle(page)
    const word = () => page.textContent('.rsvp-word')
    expect(await word()).toBe('Amber')
    expect(await page.textContent('.rsvp-focus')).toBe('m')
    // At 300 wpm a plain word stays 200 ms.
    await run(page, 200)
    expect(await word()).toBe('lanterns')
    await page.keyboard.press('Space')
    await run(page, 2000)
    expect(await word()).toBe('lanterns')
    expect(await page.textContent('.rsvp-buttons')).toContain('⏵ Resume')
    await page.keyboard.press('ArrowRight')
    expect(await word()).toBe('tonight.')
    await page.keyboard.press('ArrowLeft')
    expect(await word()).toBe('Amber')
    await page.keyboard.press('+')
    expect(await page.textContent('.rsvp-buttons')).toContain('320 wpm')
    await page.keyboard.press('Escape')
    expect(await page.$('[role="dialog"][aria-label="RSVP reading"]')).toBeNull()
  })

  it('starts the pacer at a right-clicked word from the book menu', async () => {
    const frame = page.frames().find((f) => f.url().startsWith('blob:'))!
    await frame.locator('#glow').click({ button: 'right', position: { x: 3, y: 5 } })
    await page.click('[role="dialog"][aria-label="Highlighter"] button:has-text("Start pacer here")')
    await settle(page)
    expect(await litWord(page)).toBe('glowed')
    await page.click('button[aria-label="Pause the pacer (P)"]')
  })
})
