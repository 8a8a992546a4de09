// Comparing a page the reader drew with the same page drawn by poppler (pdftoppm): both as grey levels
// of the same size, reduced by averaging blocks of pixels, then correlated. Text in the wrong font still
// correlates well; a blank page, or glyphs drawn as boxes, does not.
import { execFileSync } from 'node:child_process'
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import type { Frame, Page } from 'playwright-core'

export interface Grey {
  width: number
  height: number
  pixels: Uint8Array // one byte per pixel, 0 black to 255 white
}

// Pages at least this alike show the same thing.
export const SAME_PAGE = 0.8

// A P5 (binary grey) picture as pdftoppm writes it.
function readPgm(bytes: Buffer): Grey {
  const header = /^P5\s+(\d+)\s+(\d+)\s+(\d+)\s/.exec(bytes.toString('latin1', 0, 64))
  if (!header) throw new Error('Not a grey picture')
  const width = Number(header[1])
  const height = Number(header[2])
  return { width, height, pixels: new Uint8Array(bytes.subarray(header[0].length, header[0].length + width * height)) }
}

// A page (from 1) of a PDF drawn by poppler at exactly width × height pixels.
export function popplerPage(pdf: Buffer, number: number, width: number, height: number): Grey {
  const folder = mkdtempSync(join(tmpdir(), 'tomelin-poppler-'))
  try {
    writeFileSync(join(folder, 'page.pdf'), pdf)
    execFileSync('pdftoppm', ['-gray', '-f', String(number), '-l', String(number), '-scale-to-x', String(width), '-scale-to-y', String(height),
      '-singlefile', join(folder, 'page.pdf'), join(folder, 'page')])
    return readPgm(readFileSync(join(folder, 'page.pgm')))
  } finally {
    rmSync(folder, { recursive: true, force: true })
  }
}

export function blankPage(width: number, height: number): Grey {
  return { width, height, pixels: new Uint8Array(width * height).fill(255) }
}

// The frame showing the reader's current page, once its canvas and text layer are drawn.
export async function pageFrame(page: Page): Promise<Frame> {
  for (let tries = 0; tries < 200; tries++) {
    for (const frame of page.frames()) {
      if (!frame.url().startsWith('blob:')) continue
      if (await frame.evaluate(() => !!document.querySelector('.textLayer .endOfContent')).catch(() => false)) return frame
    }
    await page.waitForTimeout(100)
  }
  throw new Error('The page was never drawn')
}

// The grey levels of the page's canvas, as drawn (device pixels), white where it is transparent.
export async function canvasPage(frame: Frame): Promise<Grey> {
  const { width, height, data } = await frame.evaluate(() => {
    const canvas = document.querySelector('canvas')!
    const pixels = canvas.getContext('2d')!.getImageData(0, 0, canvas.width, canvas.height).data
    const grey = new Uint8Array(canvas.width * canvas.height)
    for (let i = 0; i < grey.length; i++) {
      const a = pixels[4 * i + 3] / 255
      const value = 0.299 * pixels[4 * i] + 0.587 * pixels[4 * i + 1] + 0.114 * pixels[4 * i + 2]
      grey[i] = Math.round(value * a + 255 * (1 - a))
    }
    let text = ''
    for (let i = 0; i < grey.length; i += 0x8000) text += String.fromCharCode(...grey.subarray(i, i + 0x8000))
    return { width: canvas.width, height: canvas.height, data: btoa(text) }
  })
  return { width, height, pixels: new Uint8Array(Buffer.from(data, 'base64')) }
}

// Averages of block × block pixels.
function reduce(picture: Grey, block: number): Grey {
  const width = Math.floor(picture.width / block)
  const height = Math.floor(picture.height / block)
  const pixels = new Uint8Array(width * height)
  for (let y = 0; y < height; y++)
    for (let x = 0; x < width; x++) {
      let sum = 0
      for (let dy = 0; dy < block; dy++)
        for (let dx = 0; dx < block; dx++) sum += picture.pixels[(y * block + dy) * picture.width + x * block + dx]
      pixels[y * width + x] = Math.round(sum / (block * block))
    }
  return { width, height, pixels }
}

// How alike two pictures of the same size are, from -1 to 1 (0 when either is a single colour).
export function likeness(a: Grey, b: Grey, block = 4): number {
  if (a.width !== b.width || a.height !== b.height) throw new Error(`Sizes differ: ${a.width}×${a.height}, ${b.width}×${b.height}`)
  const x = reduce(a, block).pixels
  const y = reduce(b, block).pixels
  const mean = (p: Uint8Array) => p.reduce((s, v) => s + v, 0) / p.length
  const mx = mean(x)
  const my = mean(y)
  let sxy = 0
  let sxx = 0
  let syy = 0
  for (let i = 0; i < x.length; i++) {
    sxy += (x[i] - mx) * (y[i] - my)
    sxx += (x[i] - mx) ** 2
    syy += (y[i] - my) ** 2
  }
  return sxx && syy ? sxy / Math.sqrt(sxx * syy) : 0
}
