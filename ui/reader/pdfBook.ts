// The PDF renderer behind the same book members the engine's books offer: every printed page is one
// section of a fixed-layout book, drawn into its frame at the zoom the view asks for, with a text layer
// for selection and screen text. `pdf` is the renderer's document.

import * as pdfjs from 'pdfjs-dist'
import type { PDFDocumentProxy, PDFPageProxy, RenderTask } from 'pdfjs-dist'
import workerUrl from 'pdfjs-dist/build/pdf.worker.min.mjs?url'
import type { BookDocument, Section, TocItem } from './bookDocument'

// Absolute addresses: the renderer wraps any worker address it does not see as its own origin in a
// blob: worker, which the page's script policy refuses, and fetches its data files from where the build
// put them (pdfjs/ beside the program's page, see vite.config.ts).
const here = window.location.href
pdfjs.GlobalWorkerOptions.workerSrc = new URL(workerUrl, here).href
// One worker for every PDF the window opens, started as soon as a PDF is about to open: loading and
// starting it is most of the time a PDF takes to open.
let worker: pdfjs.PDFWorker | null = null
export function startPdfRenderer(): pdfjs.PDFWorker {
  if (!worker || worker.destroyed) worker = new pdfjs.PDFWorker()
  return worker
}

const dataFolder = (name: string) => new URL(`${import.meta.env.BASE_URL}pdfjs/${name}/`, here).href

// How every PDF is opened: character maps for CID fonts, the standard fonts' own files (so that a PDF
// naming Helvetica or Times without embedding them looks the same on every system), the image decoders
// and colour profiles, and never the renderer's code generation.
function documentOptions(data: Uint8Array) {
  return {
    data,
    cMapUrl: dataFolder('cmaps'),
    cMapPacked: true,
    standardFontDataUrl: dataFolder('standard_fonts'),
    wasmUrl: dataFolder('wasm'),
    iccUrl: dataFolder('iccs'),
    useSystemFonts: false,
    isEvalSupported: false,
    enableXfa: false,
  }
}

const PAGE_CSS = `
html, body { margin: 0; padding: 0; background: #fff; }
body { position: relative; overflow: hidden; }
canvas { display: block; }
.textLayer { position: absolute; text-align: initial; inset: 0; overflow: clip; opacity: 1; line-height: 1;
  text-size-adjust: none; forced-color-adjust: none; transform-origin: 0 0; caret-color: CanvasText; z-index: 0;
  --min-font-size: 1; --text-scale-factor: calc(var(--total-scale-factor) * var(--min-font-size));
  --min-font-size-inv: calc(1 / var(--min-font-size)); }
.textLayer :is(span, br) { color: transparent; position: absolute; white-space: pre; cursor: text;
  transform-origin: 0% 0%; }
.textLayer > :not(.markedContent), .textLayer .markedContent span:not(.markedContent) { z-index: 1;
  --font-height: 0; font-size: calc(var(--text-scale-factor) * var(--font-height)); --scale-x: 1; --rotate: 0deg;
  transform: rotate(var(--rotate)) scaleX(var(--scale-x)) scale(var(--min-font-size-inv)); }
.textLayer .markedContent { display: contents; }
.textLayer .endOfContent { display: block; position: absolute; inset: 100% 0 0; z-index: 0; cursor: default;
  user-select: none; }
.textLayer ::selection { background: rgba(250, 204, 21, 0.45); }
`

function pageHtml(width: number, height: number): string {
  return (
    `<!DOCTYPE html><html><head><meta charset="utf-8">` +
    `<meta name="viewport" content="width=${width}, height=${height}">` +
    `<style>${PAGE_CSS}</style></head><body><div class="textLayer"></div></body></html>`
  )
}

// The drawing under way in each page document, so that a newer zoom cancels an older one, and the scale
// each document was last asked to draw at.
const drawing = new WeakMap<Document, RenderTask>()
const drawnScale = new WeakMap<Document, number>()

async function renderPage(page: PDFPageProxy, doc: Document, scale: number): Promise<void> {
  const viewport = page.getViewport({ scale })
  const ratio = (doc.defaultView?.devicePixelRatio ?? 1) || 1
  // The canvas is drawn in the program's own document, where the renderer loads the PDF's fonts, and
  // moved into the page's frame once drawn: text drawn in the frame's document would not find them.
  const canvas = document.createElement('canvas')
  canvas.width = Math.max(1, Math.floor(viewport.width * ratio))
  canvas.height = Math.max(1, Math.floor(viewport.height * ratio))
  canvas.style.width = `${Math.floor(viewport.width)}px`
  canvas.style.height = `${Math.floor(viewport.height)}px`
  const context = canvas.getContext('2d')
  if (!context) return
  drawing.get(doc)?.cancel()
  const task = page.render({
    canvas,
    canvasContext: context,
    viewport,
    transform: ratio !== 1 ? [ratio, 0, 0, ratio, 0, 0] : undefined,
  })
  drawing.set(doc, task)
  try {
    await task.promise
  } catch (e) {
    if (e instanceof pdfjs.RenderingCancelledException) return
    throw e
  } finally {
    if (drawing.get(doc) === task) drawing.delete(doc)
  }
  if (!doc.defaultView) return
  const placed = doc.adoptNode(canvas)
  const old = doc.querySelector('canvas')
  if (old) old.replaceWith(placed)
  else doc.body.prepend(placed)

  const layer = doc.createElement('div')
  layer.className = 'textLayer'
  layer.style.setProperty('--total-scale-factor', String(scale))
  layer.style.setProperty('--scale-factor', String(scale))
  doc.querySelector('.textLayer')?.replaceWith(layer)
  const text = new pdfjs.TextLayer({ textContentSource: page.streamTextContent(), container: layer, viewport })
  await text.render()
  const end = doc.createElement('div')
  end.className = 'endOfContent'
  layer.append(end)
}

async function outlineToToc(pdf: PDFDocumentProxy): Promise<TocItem[]> {
  const outline = await pdf.getOutline().catch(() => null)
  if (!outline) return []
  const convert = async (items: typeof outline): Promise<TocItem[]> =>
    Promise.all(
      items.map(async (item) => {
        let href = ''
        try {
          const dest = typeof item.dest === 'string' ? await pdf.getDestination(item.dest) : item.dest
          if (dest && dest[0] != null) href = String(await pdf.getPageIndex(dest[0] as never))
        } catch {
          href = ''
        }
        return { label: item.title, href, subitems: item.items?.length ? await convert(item.items) : null }
      }),
    )
  return convert(outline)
}

export async function makePdfBook(bytes: ArrayBuffer): Promise<BookDocument> {
  const pdf = await pdfjs.getDocument({ ...documentOptions(new Uint8Array(bytes)), worker: startPdfRenderer() }).promise
  const urls = new Map<number, string>()
  const sizes = new Map<number, { width: number; height: number }>()
  const sizeOf = async (i: number) => {
    let size = sizes.get(i)
    if (!size) {
      const viewport = (await pdf.getPage(i + 1)).getViewport({ scale: 1 })
      size = { width: viewport.width, height: viewport.height }
      sizes.set(i, size)
    }
    return size
  }
  const sections: Section[] = Array.from({ length: pdf.numPages }, (_, i) => ({
    id: String(i),
    size: 0,
    linear: 'yes',
    load: async () => {
      const page = await pdf.getPage(i + 1)
      const { width, height } = await sizeOf(i)
      let url = urls.get(i)
      if (!url) {
        url = URL.createObjectURL(new Blob([pageHtml(width, height)], { type: 'text/html' }))
        urls.set(i, url)
      }
      const onZoom = ({ doc, scale }: { doc: Document; scale: number }) => {
        // The view asks again on every layout; a page already drawn at this scale stays.
        if (drawnScale.get(doc) === scale) return
        drawnScale.set(doc, scale)
        renderPage(page, doc, scale).catch((e) => console.error(`Could not draw page ${i + 1}`, e))
      }
      return { src: url, onZoom }
    },
    unload: () => {
      const url = urls.get(i)
      if (url) URL.revokeObjectURL(url)
      urls.delete(i)
    },
  }))
  const [metadata, toc] = await Promise.all([pdf.getMetadata().catch(() => null), outlineToToc(pdf)])
  const info = (metadata?.info ?? {}) as Record<string, unknown>
  return {
    sections,
    toc,
    metadata: { title: info.Title ?? '', author: info.Author ?? '' },
    rendition: { layout: 'pre-paginated', spread: 'none' },
    dir: 'ltr',
    pdf,
    pageSize: sizeOf,
    resolveHref: (href: string) => {
      const index = Number(href)
      return Number.isInteger(index) && index >= 0 && index < pdf.numPages ? { index } : null
    },
    isExternal: (href: string) => /^\w+:/.test(href),
    getCover: async () => null,
    destroy: () => {
      for (const url of urls.values()) URL.revokeObjectURL(url)
      urls.clear()
      void pdf.destroy()
    },
  }
}
