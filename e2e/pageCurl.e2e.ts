// The page curl in browser mode, where the host has no picture of the window and the reader draws the
// page from the book's DOM: the cover looks like the page, the curl lifts the far corner (the near one
// going back), turns end on the right page, and whatever should make a turn plain does.
import { beforeAll, describe, expect, it } from 'vitest'
import { inflateSync } from 'node:zlib'
import type { Page } from 'playwright-core'
import { type Grey, likeness, pageFrame, SAME_PAGE } from './pageCompare'
import { pauseClock, settle } from './harness'
import { epub, pdf, proseChapters } from './readerBooks'
import { addBook, openReader, pageNumber, readerProgramForTests, waitForPage } from './readerHarness'

const POLL = { timeout: 10_000 }
const { server, newPage } = readerProgramForTests()

// The Pomodoro prompt shown when the reader opens is a dialog over the page: it would make turns plain.
beforeAll(async () => {
  await server.invoke('pomodoro.setReminder', { on: false })
})

// A book of its own for each test, opened at its first page.
async function openBook(page: Page) {
  const id = await addBook(server, { title: 'Curling Pages', format: 'epub', bytes: epub('Curling Pages', proseChapters(3, 6000)) })
  await openReader(page, server, id)
}

interface Box {
  x: number
  y: number
  width: number
  height: number
}

// Every display the curl's canvas takes from now on ("block" while it covers the page, "none" after).
async function watchCurl(page: Page) {
  await page.evaluate(() => {
    const canvas = document.querySelector<HTMLCanvasElement>('canvas.page-curl')!
    const log: string[] = []
    ;(window as unknown as { curlLog: string[] }).curlLog = log
    new MutationObserver(() => {
      if (log[log.length - 1] !== canvas.style.display) log.push(canvas.style.display)
    }).observe(canvas, { attributes: true, attributeFilter: ['style'] })
  })
}
// Whether a curled turn is still under way (its move may outlast the curl).
const turning = (page: Page) => page.evaluate(() => !!(window as unknown as { readerController: { curlTurn: unknown } }).readerController.curlTurn)
const curlLog = (page: Page) => page.evaluate(() => (window as unknown as { curlLog: string[] }).curlLog)

async function curlBox(page: Page): Promise<Box | null> {
  return page.evaluate(() => {
    const canvas = document.querySelector<HTMLCanvasElement>('canvas.page-curl')
    if (!canvas || canvas.style.display !== 'block') return null
    const r = canvas.getBoundingClientRect()
    return { x: Math.round(r.left), y: Math.round(r.top), width: Math.round(r.width), height: Math.round(r.height) }
  })
}

// The window's grey levels inside a box, as shown (Chromium's PNG: 8 bits per channel, not interlaced).
async function shot(page: Page, box: Box): Promise<Grey> {
  const png = await page.screenshot({ clip: box })
  const width = png.readUInt32BE(16)
  const height = png.readUInt32BE(20)
  const channels = png[25] === 6 ? 4 : png[25] === 2 ? 3 : 0
  if (png[24] !== 8 || !channels || png[28] !== 0) throw new Error('An unexpected PNG')
  const chunks: Buffer[] = []
  for (let at = 8; at < png.length; ) {
    const length = png.readUInt32BE(at)
    if (png.toString('latin1', at + 4, at + 8) === 'IDAT') chunks.push(png.subarray(at + 8, at + 8 + length))
    at += length + 12
  }
  const raw = inflateSync(Buffer.concat(chunks))
  const stride = width * channels
  const rows = new Uint8Array(stride * height)
  for (let y = 0; y < height; y++) {
    const filter = raw[y * (stride + 1)]
    const line = raw.subarray(y * (stride + 1) + 1, (y + 1) * (stride + 1))
    for (let x = 0; x < stride; x++) {
      const a = x >= channels ? rows[y * stride + x - channels] : 0
      const b = y > 0 ? rows[(y - 1) * stride + x] : 0
      const c = x >= channels && y > 0 ? rows[(y - 1) * stride + x - channels] : 0
      const p = a + b - c
      const pa = Math.abs(p - a)
      const pb = Math.abs(p - b)
      const pc = Math.abs(p - c)
      const predicted = [0, a, b, (a + b) >> 1, pa <= pb && pa <= pc ? a : pb <= pc ? b : c][filter]
      rows[y * stride + x] = (line[x] + predicted) & 255
    }
  }
  const pixels = new Uint8Array(width * height)
  for (let i = 0; i < pixels.length; i++)
    pixels[i] = Math.round(0.299 * rows[i * channels] + 0.587 * rows[i * channels + 1] + 0.114 * rows[i * channels + 2])
  return { width, height, pixels }
}

function part(g: Grey, x0: number, y0: number, x1: number, y1: number): Grey {
  const left = Math.round(g.width * x0)
  const top = Math.round(g.height * y0)
  const width = Math.round(g.width * x1) - left
  const height = Math.round(g.height * y1) - top
  const pixels = new Uint8Array(width * height)
  for (let y = 0; y < height; y++) pixels.set(g.pixels.subarray((top + y) * g.width + left, (top + y) * g.width + left + width), y * width)
  return { width, height, pixels }
}

describe('a curled turn', () => {
  it.each([
    ['forward', 'ArrowRight', 1],
    ['backward', 'ArrowLeft', -1],
  ])('%s: the cover is the page, the curl lifts the corner away from the spine, the turn ends a page on', async (_, key, dir) => {
    const page = await newPage()
    await page.clock.install()
    await openBook(page)
    if (dir < 0) {
      await page.keyboard.press('ArrowRight')
      await waitForPage(page, 2)
      await expect.poll(() => turning(page), POLL).toBe(false)
    }
    await watchCurl(page)
    const start = (await pageNumber(page)).display
    await pauseClock(page)
    const area = { x: 0, y: 48, width: 1100, height: 664 }
    const before = await shot(page, area)

    // The cover shows the page as it was while the book moves underneath; display frames stand still.
    await page.keyboard.press(key)
    await expect.poll(() => curlBox(page), POLL).not.toBeNull()
    const box = (await curlBox(page))!
    expect(box.width).toBeGreaterThan(400)
    expect(box.width).toBeLessThan(1100)
    await waitForPage(page, start + dir)
    const sheet = (g: Grey) => part(g, (box.x - area.x) / area.width, 0, (box.x + box.width - area.x) / area.width, 1)
    const covered = await shot(page, area)
    expect(likeness(sheet(covered), sheet(before))).toBeGreaterThan(SAME_PAGE)

    // Some 360 ms into the curl only the corner away from the spine has lifted.
    await page.clock.runFor(64 + 360)
    const mid = sheet(await shot(page, area))
    const old = sheet(before)
    const lifted = dir > 0 ? [0.8, 0.75, 1, 1] : [0, 0.75, 0.2, 1]
    const flat = dir > 0 ? [0, 0, 0.3, 1] : [0.7, 0, 1, 1]
    const like = (g: Grey, [a, b, c, d]: number[]) => part(g, a, b, c, d)
    expect(likeness(like(mid, flat), like(old, flat))).toBeGreaterThan(0.95)
    expect(likeness(like(mid, lifted), like(old, lifted))).toBeLessThan(0.6)

    // Then it is gone, and the book shows the new page.
    await page.clock.runFor(1000)
    await expect.poll(() => curlBox(page), POLL).toBeNull()
    expect(await curlLog(page)).toEqual(['block', 'none'])
    expect((await pageNumber(page)).display).toBe(start + dir)
    await page.close()
  }, 120_000)

  it('three quick presses play one curl at a time and end three pages on', async () => {
    const page = await newPage()
    await openBook(page)
    await watchCurl(page)
    for (let i = 0; i < 3; i++) await page.keyboard.press('ArrowRight')
    await waitForPage(page, 4)
    await expect.poll(() => curlBox(page), POLL).toBeNull()
    await settle(page)
    expect((await pageNumber(page)).display).toBe(4)
    const log = await curlLog(page)
    expect(log[log.length - 1]).toBe('none')
    expect(log).toContain('block')
    await page.close()
  })
})

describe('the sheet', () => {
  it('of a PDF is its page, drawn from the page itself, and curls to the next page', async () => {
    const page = await newPage()
    await page.clock.install()
    const id = await addBook(server, { title: 'Curling PDF', format: 'pdf', bytes: pdf(3) })
    await openReader(page, server, id)
    await watchCurl(page)
    // The picture to compare with is taken once the page is drawn.
    await pageFrame(page)
    await settle(page)
    await pauseClock(page)
    const area = { x: 0, y: 48, width: 1100, height: 664 }
    const before = await shot(page, area)
    await page.keyboard.press('ArrowRight')
    await expect.poll(() => curlBox(page), POLL).not.toBeNull()
    const box = (await curlBox(page))!
    await waitForPage(page, 2)
    // The page's box, less a strip at the top where the top bar's tools may wrap while the reader starts.
    const sheet = (g: Grey) => part(g, (box.x - area.x) / area.width, (box.y + 40 - area.y) / area.height, (box.x + box.width - area.x) / area.width, (box.y + box.height - area.y) / area.height)
    expect(likeness(sheet(await shot(page, area)), sheet(before))).toBeGreaterThan(SAME_PAGE)
    await page.clock.runFor(2000)
    await expect.poll(() => curlBox(page), POLL).toBeNull()
    expect(await curlLog(page)).toEqual(['block', 'none'])
    await page.close()
  }, 120_000)

  it('of a dark page has a dark back', async () => {
    const page = await newPage()
    await page.clock.install()
    await openBook(page)
    await page.click('button:has-text("Reader settings")')
    await page.click('.reader-settings button:has-text("Dark")')
    await page.click('button:has-text("Reader settings")')
    await expect.poll(() => page.locator('.reader-panel').count(), POLL).toBe(0)
    await watchCurl(page)
    await pauseClock(page)
    await page.keyboard.press('ArrowRight')
    await expect.poll(() => curlBox(page), POLL).not.toBeNull()
    const box = (await curlBox(page))!
    await waitForPage(page, 2)
    // Half-way, the back of the sheet lies over the left middle of the page: a bright sheet would show
    // there in one of these moments around it.
    await page.clock.runFor(64 + 396)
    const region = { x: box.x + Math.round(box.width * 0.28), y: box.y + Math.round(box.height * 0.25), width: Math.round(box.width * 0.14), height: Math.round(box.height * 0.35) }
    const means: number[] = []
    for (let i = 0; i < 4; i++) {
      const g = await shot(page, region)
      means.push(g.pixels.reduce((sum, v) => sum + v, 0) / g.pixels.length)
      await page.clock.runFor(36)
    }
    expect(Math.max(...means)).toBeLessThan(90)
    await page.close()
  }, 120_000)
})

describe('the rustle of paper', () => {
  it('plays with a curled turn, and not at the last page, where the cover comes and goes; its audio stops between sounds', async () => {
    const page = await newPage()
    // Every start of a sound buffer is counted, and the audio context it plays in kept.
    await page.addInitScript(() => {
      const start = AudioBufferSourceNode.prototype.start
      const w = window as unknown as { rustles: number; rustleContext: BaseAudioContext }
      w.rustles = 0
      AudioBufferSourceNode.prototype.start = function (...args: Parameters<typeof start>) {
        w.rustles++
        w.rustleContext = this.context
        return start.apply(this, args)
      }
    })
    const rustles = () => page.evaluate(() => (window as unknown as { rustles: number }).rustles)
    const audio = () => page.evaluate(() => (window as unknown as { rustleContext?: BaseAudioContext }).rustleContext?.state)
    await openBook(page)
    await watchCurl(page)
    await page.keyboard.press('ArrowRight')
    await waitForPage(page, 2)
    await expect.poll(rustles, POLL).toBe(1)
    await expect.poll(() => turning(page), POLL).toBe(false)
    await expect.poll(audio, POLL).toBe('suspended')

    const { total } = await pageNumber(page)
    await page.evaluate((n) => (window as unknown as { readerController: { goToPage(n: number): Promise<void> } }).readerController.goToPage(n), total)
    await waitForPage(page, total)
    await page.evaluate(() => ((window as unknown as { curlLog: string[] }).curlLog.length = 0))
    await page.keyboard.press('ArrowRight')
    await expect.poll(() => curlLog(page), POLL).toEqual(['block', 'none'])
    await expect.poll(() => turning(page), POLL).toBe(false)
    await settle(page)
    expect((await pageNumber(page)).display).toBe(total)
    expect(await rustles()).toBe(1)
    await page.close()
  })
})

describe('a plain turn with the curl set', () => {
  it.each([
    ['a dialog over the page', async (page: Page) => overlay(page, 'dialog', 300, 200, 400, 300)],
    ['a notice over more than 6,000 px² of it', async (page: Page) => overlay(page, 'status', 500, 600, 310, 20)],
    ['reduced motion', async (page: Page) => page.emulateMedia({ reducedMotion: 'reduce' })],
  ])('with %s', async (_, prepare) => {
    const page = await newPage()
    await openBook(page)
    await watchCurl(page)
    await prepare(page)
    await page.click('button[aria-label="Next page"]', { force: true })
    await waitForPage(page, 2)
    await settle(page)
    expect(await curlLog(page)).toEqual([])
    await page.close()
  })

  it('a small notice of 6,000 px² over the page keeps the curl', async () => {
    const page = await newPage()
    await openBook(page)
    await watchCurl(page)
    await overlay(page, 'status', 500, 600, 300, 20)
    await page.keyboard.press('ArrowRight')
    await waitForPage(page, 2)
    await expect.poll(() => curlLog(page), POLL).toEqual(['block', 'none'])
    await page.close()
  })
})

// An element with the role over the window at the given box (not a program dialog, so keys still turn).
function overlay(page: Page, role: string, x: number, y: number, width: number, height: number) {
  return page.evaluate(
    ({ role, x, y, width, height }) => {
      const el = document.createElement('div')
      el.setAttribute('role', role)
      Object.assign(el.style, { position: 'fixed', left: `${x}px`, top: `${y}px`, width: `${width}px`, height: `${height}px`, zIndex: '50', background: '#ddd', pointerEvents: 'none' })
      document.body.append(el)
    },
    { role, x, y, width, height },
  )
}
