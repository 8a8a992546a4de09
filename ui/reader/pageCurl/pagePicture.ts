// What the curl needs from the window: a picture of an area of it (the host's capture of the window,
// cropped; or, where the host has none as in browser mode, the shown book drawn on a canvas from its
// DOM), the boxes of the book's frames and lines in window units, and the dialogs and notices shown.

import { invokeHost, isBrowserMode } from '../../bridge/host'
import { cropOf, type Rect } from './curlMath'

function toRect(r: { left: number; top: number; right: number; bottom: number }): Rect {
  return { left: r.left, top: r.top, right: r.right, bottom: r.bottom }
}

// A book document's frame: where it lies in the window and how much it is scaled there.
function frameOf(doc: Document): { left: number; top: number; sx: number; sy: number } | null {
  const frame = doc.defaultView?.frameElement as HTMLElement | null | undefined
  if (!frame) return null
  const box = frame.getBoundingClientRect()
  const sx = frame.offsetWidth ? box.width / frame.offsetWidth : 1
  const sy = frame.offsetHeight ? box.height / frame.offsetHeight : 1
  return { left: box.left, top: box.top, sx, sy }
}

function inWindow(doc: Document, r: { left: number; top: number; right: number; bottom: number }): Rect | null {
  const f = frameOf(doc)
  if (!f) return null
  return { left: f.left + r.left * f.sx, top: f.top + r.top * f.sy, right: f.left + r.right * f.sx, bottom: f.top + r.bottom * f.sy }
}

/** The frames of the shown book documents, in window units. */
export function frameRects(docs: Iterable<Document>): Rect[] {
  const out: Rect[] = []
  for (const doc of docs) {
    const frame = doc.defaultView?.frameElement
    if (frame) out.push(toRect(frame.getBoundingClientRect()))
  }
  return out
}

/** The line boxes of a range in a book document, in window units. */
export function lineBoxes(range: Range | null): Rect[] {
  const doc = range?.startContainer.ownerDocument
  if (!range || !doc) return []
  try {
    return Array.from(range.getClientRects()).flatMap((r) => inWindow(doc, r) ?? [])
  } catch {
    return []
  }
}

/** Dialogs and status notices on screen. */
export function overlayRects(): Rect[] {
  return Array.from(document.querySelectorAll('[role="dialog"], [role="status"]')).map((el) => toRect(el.getBoundingClientRect()))
}

// The window's picture from the host, cropped to the area.
async function capturedPicture(area: Rect): Promise<ImageBitmap | null> {
  try {
    const bytes = await invokeHost<Uint8Array>('capture_page')
    const whole = await createImageBitmap(new Blob([bytes as BlobPart], { type: 'image/jpeg' }))
    try {
      const crop = cropOf(whole.width, whole.height, window.innerWidth, area)
      if (!crop) throw new Error('The picture of the page is empty')
      return await createImageBitmap(whole, crop.x, crop.y, crop.width, crop.height)
    } finally {
      whole.close()
    }
  } catch (e) {
    console.error('No picture of the page for the page turn', e instanceof Error ? e.message : e)
    return null
  }
}

// The first colour behind an element that is not transparent.
function backgroundOf(el: Element | null): string {
  for (let e = el; e; e = e.parentElement) {
    const c = getComputedStyle(e).backgroundColor
    if (!transparent(c)) return c
  }
  return '#ffffff'
}

function transparent(colour: string): boolean {
  return !colour || colour === 'transparent' || /rgba\(.*,\s*0\)$/.test(colour)
}

const SKIPPED = new Set(['script', 'style', 'head', 'title', 'noscript'])

// The visible words of a book document, each drawn where the document lays it out (the area and the
// drawing are in the document's own units).
function drawText(ctx: CanvasRenderingContext2D, doc: Document, area: Rect) {
  const body = doc.body ?? doc.documentElement
  if (!body) return
  const view = doc.defaultView!
  const walker = doc.createTreeWalker(body, NodeFilter.SHOW_TEXT)
  const range = doc.createRange()
  const fonts = new Map<Element, { font: string; colour: string; visible: boolean }>()
  for (let node = walker.nextNode() as Text | null; node; node = walker.nextNode() as Text | null) {
    const parent = node.parentElement
    if (!parent || SKIPPED.has(parent.localName) || !/\S/.test(node.data)) continue
    range.selectNodeContents(node)
    const whole = range.getBoundingClientRect()
    if (whole.right < area.left || whole.left > area.right || whole.bottom < area.top || whole.top > area.bottom) continue
    let style = fonts.get(parent)
    if (!style) {
      const s = view.getComputedStyle(parent)
      style = {
        font: `${s.fontStyle} ${s.fontWeight} ${s.fontSize} ${s.fontFamily}`,
        colour: s.color,
        visible: s.visibility !== 'hidden' && s.opacity !== '0' && !transparent(s.color),
      }
      fonts.set(parent, style)
    }
    if (!style.visible) continue
    ctx.font = style.font
    ctx.fillStyle = style.colour
    for (const word of node.data.matchAll(/\S+/g)) {
      range.setStart(node, word.index)
      range.setEnd(node, word.index + word[0].length)
      const r = range.getClientRects()[0]
      if (!r || !r.width) continue
      const descent = ctx.measureText(word[0]).fontBoundingBoxDescent || 0
      ctx.fillText(word[0], r.left, r.bottom - descent)
    }
  }
}

// The canvas the book is drawn on, kept from turn to turn: a new canvas costs the browser the setting up of
// its pixels at its first stroke, tens of milliseconds of the wait for the cover.
let drawing: { canvas: HTMLCanvasElement; ctx: CanvasRenderingContext2D | null } | null = null
function drawingCanvas() {
  if (!drawing) {
    const canvas = document.createElement('canvas')
    drawing = { canvas, ctx: canvas.getContext('2d') }
  }
  return drawing
}

/**
 * The shown book documents drawn on a canvas as the window shows them over the area: the page colour,
 * pictures (a fixed-layout page is one) with the view's tint, and the words of the text.
 */
export async function drawnPicture(area: Rect, docs: Iterable<Document>, behind: Element, tint: string): Promise<ImageBitmap | null> {
  try {
    const ratio = window.devicePixelRatio || 1
    const width = area.right - area.left
    const height = area.bottom - area.top
    const pixels = { width: Math.round(width * ratio), height: Math.round(height * ratio) }
    if (pixels.width < 8 || pixels.height < 8) return null
    const { canvas, ctx } = drawingCanvas()
    if (!ctx) return null
    if (canvas.width !== pixels.width || canvas.height !== pixels.height) Object.assign(canvas, pixels)
    ctx.setTransform(ratio, 0, 0, ratio, 0, 0)
    ctx.fillStyle = backgroundOf(behind)
    ctx.fillRect(0, 0, width, height)
    for (const doc of docs) {
      const f = frameOf(doc)
      if (!f || !doc.defaultView) continue
      ctx.save()
      ctx.translate(f.left - area.left, f.top - area.top)
      ctx.scale(f.sx, f.sy)
      const root = doc.documentElement
      const docBackground = root ? doc.defaultView.getComputedStyle(root).backgroundColor : ''
      if (!transparent(docBackground)) {
        ctx.fillStyle = docBackground
        const r = root!.getBoundingClientRect()
        ctx.fillRect(r.left, r.top, r.width, r.height)
      }
      ctx.filter = tint && tint !== 'none' ? tint : 'none'
      for (const el of Array.from(doc.querySelectorAll('canvas, img'))) {
        const r = el.getBoundingClientRect()
        if (!r.width || !r.height) continue
        try {
          ctx.drawImage(el as CanvasImageSource, r.left, r.top, r.width, r.height)
        } catch {
          // a picture that cannot be drawn (not loaded yet) is left out
        }
      }
      ctx.filter = 'none'
      drawText(ctx, doc, { left: (area.left - f.left) / f.sx, top: (area.top - f.top) / f.sy, right: (area.right - f.left) / f.sx, bottom: (area.bottom - f.top) / f.sy })
      ctx.restore()
    }
    return await createImageBitmap(canvas)
  } catch (e) {
    // A drawing broken off may have left its state behind: the next turn starts on a new canvas.
    drawing = null
    console.error('No picture of the page for the page turn', e instanceof Error ? e.message : e)
    return null
  }
}

/** A picture of an area of the window: the host's capture, else the book drawn from its DOM. */
export async function pictureOfArea(area: Rect, draw: () => Promise<ImageBitmap | null>): Promise<ImageBitmap | null> {
  if (!isBrowserMode()) {
    const captured = await capturedPicture(area)
    if (captured) return captured
  }
  return draw()
}
