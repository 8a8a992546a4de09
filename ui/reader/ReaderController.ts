// One open book bound to the rendering engine's view: opening (reading the file, joining chapters,
// measuring, returning to the saved position), turning pages on keys, wheel, clicks and buttons, and
// turning each relocation into a PageInfo and a position string for the reader page.

import 'foliate-js/view.js'
import { makeBook } from 'foliate-js/view.js'
import { dataUrl, invokeHost } from '../bridge/host'
import { type BookDocument, isFixedLayoutBook, type Resolved } from './bookDocument'
import { scaleBookFontSizes } from './bookStyles'
import { type Chapter, type ChapterPage, finishedChapter, flattenToc, isFrontOrBackMatter, sortChapters } from './chapters'
import { countDocument, offsetOfPoint, pointOfOffset, rangeBetween } from './counting'
import { isFlow, joinSections, withoutScripts } from './joinSections'
import { fixedPage, type PageInfo, type PageResult, reflowablePage, type Turn, TurnTracker } from './pageInfo'
import { CurledTurn, type CurlTurnHost } from './pageCurl/curledTurn'
import { type Column, fixedSheet, type Rect, reflowableSheet } from './pageCurl/curlMath'
import { PageCurl } from './pageCurl/PageCurl'
import { drawnPicture, frameRects, lineBoxes, overlayRects, pictureOfArea } from './pageCurl/pagePicture'
import { playPageTurnSound } from './pageCurl/pageTurnSound'
import { openPlainTextBook } from './plainTextBook'
import {
  absoluteToPdfRange,
  buildPdfTextView,
  PDF_ANCHOR_TAG,
  type PdfTextBuild,
  pdfTextOfPages,
  rawToAbsolute,
} from './pdfTextBook'
import { planRestore, RESTORE_FAILED, type PositionTag } from './positions'
import {
  type ReaderSettings,
  rendererAttributes,
  styleSheet,
  tint,
  zoomAttribute,
  zoomFit,
} from './readerSettings'
import {
  buildLayout,
  clampPage,
  formatSectionChars,
  pageOfOffset,
  pageStart,
  parseSectionChars,
  type SectionLayout,
  type SectionPoint,
  sectionPointOfOffset,
  sectionPointOfPage,
} from './sectionLayout'
import { pullText, SIZE_WHEEL_GAP_MS, WheelPull, wheelTurn, wheelUnit, PULL_RESET_MS } from './wheel'
import { pointAt, type TextPoint } from './words'

export type PickHow = 'pick' | 'alt'

export interface BookRow {
  id: string
  title?: string
  author?: string
  format: string
  file_name: string
  stored_path: string
  file_hash?: string
  total_pages?: number | null
  section_chars?: string | null
  [key: string]: unknown
}

export interface ReaderCallbacks {
  onPage: (info: PageInfo, position: string) => void
  onPreparing?: (fraction: number) => void
  // The fraction of the book's file read so far, while it is read.
  onReading?: (fraction: number) => void
  onToggleBars?: () => void
  onEscape?: () => void
  onSelect?: (selection: Selection | null) => void
  onChapterFinished?: (label: string) => void
  onPull?: (direction: number, progress: number, text: string) => void
  onUndoKey?: () => void
  onSizeKey?: (step: 1 | -1 | 0) => void
  onPacerKey?: () => void
  onListenKey?: () => void
  // A word chosen in pick mode ("pick") or with Alt held ("alt"), for the reading aids.
  onPickWord?: (point: TextPoint, how: PickHow) => void
  // Something the reader did inside a book document (keys, pointer presses, wheel, touch).
  onActivity?: () => void
  // The part of the window where a page turn happens (the page less the bars); the view's box without it.
  turnArea?: () => Rect
}

interface ChapterLink {
  label: string
  index: number
  anchor?: Resolved['anchor']
}

export interface TocEntry {
  label?: string
  href?: string
  subitems?: TocEntry[] | null
}

interface RelocateDetail {
  reason: string
  range: Range | null
  index: number
  fraction: number
}

// The engine's elements are plain custom elements without types of their own.
type EngineRenderer = HTMLElement & {
  goTo: (target: Resolved | { index: number; anchor?: unknown }) => Promise<void>
  next: (distance?: number) => Promise<void>
  prev: (distance?: number) => Promise<void>
  atEnd?: boolean
  setStyles?: (css: string | [string, string]) => void
  render?: () => void
  getContents: () => { doc: Document; index?: number }[]
}
type EngineView = HTMLElement & {
  open: (book: BookDocument) => Promise<void>
  init: (opts: { lastLocation: unknown; showTextStart: boolean }) => Promise<void>
  close: () => void
  renderer: EngineRenderer
}

// Sections counted at the same time when a book is first opened.
const COUNTING_LANES = 3

const BLOCKS = new Set([
  'p', 'div', 'h1', 'h2', 'h3', 'h4', 'h5', 'h6', 'li', 'blockquote', 'section', 'article', 'pre', 'dd', 'dt',
  'tr', 'figcaption', 'aside', 'header', 'footer',
])

function reducedMotion(): boolean {
  return typeof matchMedia === 'function' && matchMedia('(prefers-reduced-motion: reduce)').matches
}

function dialogOpen(): boolean {
  return !!document.querySelector('[data-dialog]')
}

function isEditable(target: EventTarget | null): boolean {
  const el = target as HTMLElement | null
  if (!el || !el.tagName) return false
  return /^(INPUT|TEXTAREA|SELECT)$/.test(el.tagName) || el.isContentEditable
}

// Paragraphs of a text with blank lines between them, white space collapsed.
export function normaliseParagraphs(text: string): string {
  return text
    .split(/\n\s*\n/)
    .map((p) => p.replace(/\s+/g, ' ').trim())
    .filter(Boolean)
    .join('\n\n')
}

function textOfRange(range: Range): string {
  const fragment = range.cloneContents()
  let out = ''
  const walk = (node: Node) => {
    if (node.nodeType === Node.TEXT_NODE) {
      out += (node as Text).data
      return
    }
    if (node.nodeType !== Node.ELEMENT_NODE && node.nodeType !== Node.DOCUMENT_FRAGMENT_NODE) return
    const el = node as Element
    if (el.nodeType === Node.ELEMENT_NODE) {
      if (el.matches('script, style, rt, .hy, [data-skip]')) return
      if (el.localName === 'br') {
        out += ' '
        return
      }
    }
    for (const child of Array.from(node.childNodes)) walk(child)
    if (el.nodeType === Node.ELEMENT_NODE && BLOCKS.has(el.localName)) out += '\n\n'
  }
  walk(fragment)
  return normaliseParagraphs(out)
}

// The book, and for a packed book its file, which the counting worker unpacks on its own.
// The file's bytes, reporting the fraction read when the file's size is known.
async function readBytes(response: Response, onRead?: (fraction: number) => void): Promise<ArrayBuffer> {
  const size = Number(response.headers.get('Content-Length'))
  if (!onRead || !response.body || !(size > 0)) return response.arrayBuffer()
  const reader = response.body.getReader()
  const chunks: Uint8Array[] = []
  let read = 0
  for (;;) {
    const { done, value } = await reader.read()
    if (done) break
    chunks.push(value)
    read += value.length
    onRead(Math.min(1, read / size))
  }
  return new Blob(chunks as BlobPart[]).arrayBuffer()
}

async function readBook(row: BookRow, onRead?: (fraction: number) => void): Promise<{ book: BookDocument; file: Blob | null }> {
  if (row.format === 'txt') return { book: await openPlainTextBook(row.stored_path, row.file_name), file: null }
  // The PDF renderer loads and starts while the file is read.
  const pdfAdapter = row.format === 'pdf' ? import('./pdfBook').then((m) => (m.startPdfRenderer(), m)) : null
  pdfAdapter?.catch(() => {})
  const response = await fetch(dataUrl(row.stored_path)).catch(() => null)
  if (!response || !response.ok) throw new Error('File not found')
  const bytes = await readBytes(response, onRead)
  if (!bytes.byteLength) throw new Error('File not found')
  const head = new Uint8Array(bytes.slice(0, 5))
  if (String.fromCharCode(...head) === '%PDF-')
    return { book: await (await (pdfAdapter ?? import('./pdfBook'))).makePdfBook(bytes), file: null }
  const file = new File([bytes], row.file_name)
  const book = (await makeBook(file)) as BookDocument
  if (row.format === 'cbz') book.toc = []
  return { book, file }
}

type EpubResources = { getItemByHref?: (href: string) => { mediaType?: string } | null | undefined }

// Counts in a worker the sections whose chapter files are all XHTML in a packed book; null for a section
// it cannot count, and for every section when there is no worker.
function countInWorker(
  file: Blob,
  sections: (string[] | null)[],
  onSection: () => void,
): Promise<(number | null)[]> {
  const none = () => sections.map(() => null)
  if (typeof Worker !== 'function' || sections.every((s) => !s)) return Promise.resolve(none())
  return new Promise((resolve) => {
    let worker: Worker
    try {
      worker = new Worker(new URL('./countWorker.ts', import.meta.url), { type: 'module' })
    } catch (e) {
      console.error('Could not count the book away from the page', e)
      resolve(none())
      return
    }
    const finish = (counts: (number | null)[]) => {
      worker.terminate()
      resolve(counts.map((n, i) => (sections[i] ? n : null)))
    }
    worker.onmessage = (e: MessageEvent<{ done?: number; counts?: (number | null)[]; error?: string }>) => {
      if (e.data.done) onSection()
      else if (e.data.counts) finish(e.data.counts)
      else {
        console.error('Could not count the book away from the page', e.data.error)
        finish(none())
      }
    }
    worker.onerror = (e) => {
      console.error('Could not count the book away from the page', e.message)
      finish(none())
    }
    worker.postMessage({ file, sections: sections.map((s) => s ?? []) })
  })
}

export class ReaderController {
  view!: EngineView
  fbBook!: BookDocument
  original!: BookDocument
  layout: SectionLayout | null = null
  cb: ReaderCallbacks
  positionTag: PositionTag = 'chap2:'
  toc: TocEntry[] = []
  totalPages = 1
  isFixedLayout = false
  isPdfText = false
  // The PDF text view's build: its page starts and the spans between page text and view offsets.
  pdfText: PdfTextBuild | null = null
  textModeUnavailable = false
  pdfDoc: unknown = null
  jumpTarget: number | null = null
  turns = new TurnTracker()
  lastDisplay = 0
  lastRange: Range | null = null
  lastWheelEvent = -Infinity
  lastWheelTurn = -Infinity
  lastSizeWheel = -Infinity
  moves = 0
  settings: ReaderSettings
  appDark: boolean
  shownDocs = new Map<Document, number>()
  chapterLinks: ChapterLink[] = []
  // Chapter link number → its start (absolute offset, or page index on fixed layout), once known.
  chapterStarts = new Map<number, number>()
  chapters: Chapter[] = []
  lastPosition: number | null = null
  pageSizes = new Map<number, { width: number; height: number }>()
  pull = new WheelPull()
  pullTimer: ReturnType<typeof setTimeout> | null = null
  // Pick mode: the next click on a word goes to onPickWord and does nothing else.
  pickMode = false
  // The word under the last right-click in the book, for the book's context menu.
  contextPoint: TextPoint | null = null
  destroyed = false
  lastPage: PageInfo | null = null
  curl: PageCurl | null = null
  curlTurn: CurledTurn | null = null
  // The text column last found for a curl, with the size of the area it was found in.
  private column: Column | null = null
  // While the opening screen is being found: the last relocation so far (undefined once it is shown).
  private held: RelocateDetail | null | undefined = undefined
  // Shown documents of flows still shown in part: the counted characters of the members not yet in them.
  private shownBefore = new Map<Document, number>()
  private counting: Promise<void> | null = null
  private file: Blob | null = null
  // Settles once the book is counted and the opening's flow is whole.
  measured: Promise<void> = Promise.resolve()
  private container: HTMLElement
  private cleanups: (() => void)[] = []
  private docs = new Map<number, Document>()
  private index = 0

  private constructor(container: HTMLElement, settings: ReaderSettings, appDark: boolean, cb: ReaderCallbacks) {
    this.container = container
    this.settings = settings
    this.appDark = appDark
    this.cb = cb
  }

  static async open(
    row: BookRow,
    container: HTMLElement,
    settings: ReaderSettings,
    cb: ReaderCallbacks,
    savedPosition: string | null,
    savedPage: number | null,
    appDark = false,
  ): Promise<ReaderController> {
    const c = new ReaderController(container, settings, appDark, cb)
    try {
      await c.start(row, savedPosition, savedPage)
    } catch (e) {
      c.destroy()
      throw e
    }
    return c
  }

  private async start(row: BookRow, savedPosition: string | null, savedPage: number | null) {
    // The opening's steps, measured for the benchmarks (User Timing "open-file", "open-view", "open-screen").
    let stepStart = performance.now()
    const step = (name: string) => {
      performance.measure(name, { start: stepStart })
      stepStart = performance.now()
    }
    // 1. the stored file
    const { book: original, file } = await readBook(row, this.cb.onReading)
    step('open-file')
    this.original = original
    this.file = file
    this.pdfDoc = original.pdf ?? null
    this.isFixedLayout = isFixedLayoutBook(original)
    let book = original
    // A PDF asked for as text is laid out as a reflowable book of its own, unless it is pictures.
    if (original.pdf && this.settings.pdfView === 'text') {
      const built = await buildPdfTextView(`${row.id}:${row.file_hash ?? ''}`, original, this.cb.onPreparing)
      if (this.destroyed) return
      if (built) {
        book = built.book
        this.original = book
        this.pdfText = built.build
        this.isPdfText = true
        this.isFixedLayout = false
      } else this.textModeUnavailable = true
    }
    // 2–3. fixed layout one page at a time; reflowable books are joined into flows
    if (this.isFixedLayout) {
      book.rendition = { ...(book.rendition ?? {}), spread: 'none' }
      this.positionTag = 'chap2:'
    } else if (this.isPdfText) {
      this.positionTag = 'pdft1:'
    } else {
      try {
        book = joinSections(original)
        this.positionTag = book !== original ? 'flow2:' : 'chap2:'
      } catch (e) {
        console.error('Could not join chapters; showing them one by one', e)
        book = original
        this.positionTag = 'chap2:'
      }
    }
    if (book === original && !original.pdf) withoutScripts(book)
    this.fbBook = book
    this.toc = (this.original.toc ?? []) as TocEntry[]
    if (this.destroyed) return

    // 4. measure: stored counts at once. A book counted for the first time shows its first screen while
    // it is counted, unless a saved position needs the counts to be found.
    const counted = await this.measure(row)
    if (this.destroyed) return
    if (!counted && (savedPosition || (savedPage ?? 0) > 1)) await this.count(row)
    if (this.destroyed) return

    // 5. the engine's view; the container's style fits fixed-layout pages between the bars
    this.container.dataset.layout = this.isFixedLayout ? 'fixed' : 'reflowable'
    const view = document.createElement('foliate-view') as EngineView
    Object.assign(view.style, { display: 'block', width: '100%', height: '100%' })
    this.view = view
    this.container.append(view)
    this.curl = new PageCurl(this.container)
    stepStart = performance.now()
    await view.open(book)
    step('open-view')
    if (this.destroyed) return
    this.applySettings(this.settings)
    this.installSelectionGuard()
    this.listen()

    // 6. the saved position. On the way the engine reports the start of the flow before the screen it
    // lands on; only that last screen is the opening screen, and it is passed on once the book is counted.
    // The flow shown first holds only the chapter file of that screen; the rest of it follows.
    this.held = null
    try {
      const restored = await this.restore(savedPosition, savedPage)
      if (!restored) {
        this.aimAt(0, 0)
        await view.init({ lastLocation: null, showTextStart: false })
      }
      step('open-screen')
    } catch (e) {
      this.held = undefined
      throw e
    }

    // 7. zoom follows the view's size; the count, the rest of the shown flow and the chapters follow
    if (this.isFixedLayout) {
      const observer = new ResizeObserver(() => this.applyZoom())
      observer.observe(view)
      this.cleanups.push(() => observer.disconnect())
    }
    const rest = async () => {
      if (!this.layout && !this.isFixedLayout) await this.count(row)
      const landed = this.held
      this.held = undefined
      if (landed) this.handleRelocate(landed)
      this.loadChapters()
      await this.fillShownFlows()
    }
    this.measured = rest().catch((e) => console.error('Could not finish opening the book', e))
  }

  // The next load of a flow shows first only the chapter file holding this offset of it.
  private aimAt(index: number, offset: number) {
    const section = this.fbBook.sections[index]
    if (isFlow(section) && this.held !== undefined) section.aim = offset
  }

  // Flows shown in two steps get their other chapter files; then their chapters can be measured.
  private async fillShownFlows() {
    for (const [doc, index] of [...this.shownDocs]) {
      const flow = this.fbBook.sections[index]
      if (!this.shownBefore.has(doc) || !isFlow(flow)) continue
      let filled = false
      try {
        filled = await flow.fill(doc)
      } catch (e) {
        console.error('Could not show the rest of this part of the book', e)
        continue
      }
      if (this.destroyed) return
      this.shownBefore.delete(doc)
      if (!filled) continue
      this.prepareDocument(doc)
      // The engine fits pictures to the page when it lays a document out; the new ones need that too.
      this.view.renderer.render?.()
      for (const link of Array.from(doc.querySelectorAll('link[rel~="stylesheet" i]')))
        link.addEventListener('load', () => scaleBookFontSizes(doc), { once: true })
      if (this.measureChapters(doc, index)) this.sortChapterList()
    }
  }

  private async sectionDocument(index: number): Promise<Document> {
    let doc = this.docs.get(index)
    if (!doc) {
      doc = await this.fbBook.sections[index].createDocument!()
      this.docs.set(index, doc)
    }
    return doc
  }

  // Stored counts (or a fixed layout's pages): true when the book's pages are known without counting.
  private async measure(row: BookRow): Promise<boolean> {
    const sections = this.fbBook.sections
    if (this.pdfText) {
      // The printed pages are the pages; nothing is stored, the original view keeps the book's counts. The
      // layout builder counted its chapters as it wrote them.
      this.layout = buildLayout(this.pdfText.chapterChars, this.pdfText.pageStarts)
      this.totalPages = this.layout.totalPages
      return true
    }
    if (this.isFixedLayout) {
      this.totalPages = Math.max(1, sections.length)
      if (row.total_pages !== this.totalPages) await this.storeLayout(row.id, this.totalPages, null)
      return true
    }
    const stored = parseSectionChars(row.section_chars, sections.length)
    if (!stored) return false
    this.layout = buildLayout(stored)
    this.totalPages = this.layout.totalPages
    return true
  }

  private count(row: BookRow): Promise<void> {
    this.counting ??= this.countAll(row)
    return this.counting
  }

  // The chapter files of each section as paths in the book file, when they are all XHTML.
  private chapterFiles(): (string[] | null)[] {
    const resources = (this.original as { resources?: EpubResources }).resources
    const originals = this.original.sections
    return this.fbBook.sections.map((section, i) => {
      if (!resources?.getItemByHref) return null
      const members = (section.members as number[] | undefined) ?? (this.fbBook === this.original ? [i] : null)
      const paths = members?.map((m) => originals[m]?.id)
      const xhtml = (path: string | undefined) => !!path && resources.getItemByHref!(path)?.mediaType === 'application/xhtml+xml'
      return paths && paths.every(xhtml) ? (paths as string[]) : null
    })
  }

  private async countAll(row: BookRow) {
    const sections = this.fbBook.sections
    let done = 0
    const progress = () => this.cb.onPreparing?.(Math.min(1, ++done / sections.length))
    // Most books are counted in a worker; what it cannot count is counted here from parsed documents.
    const counted = this.file
      ? await countInWorker(this.file, this.chapterFiles(), progress)
      : sections.map(() => null)
    if (this.destroyed) return
    const chars: number[] = counted.map((n) => n ?? 0)
    const left = counted.flatMap((n, i) => (n === null ? [i] : []))
    // Sections are counted a few at a time: most of the wait is unpacking, which overlaps.
    const lane = async () => {
      for (let i = left.shift(); i !== undefined && !this.destroyed; i = left.shift()) {
        try {
          chars[i] = await this.countSection(i)
        } catch (e) {
          console.error(`Could not measure section ${i}`, e)
        }
        progress()
      }
    }
    await Promise.all(Array.from({ length: COUNTING_LANES }, lane))
    if (this.destroyed) return
    this.layout = buildLayout(chars)
    this.totalPages = this.layout.totalPages
    await this.storeLayout(row.id, this.layout.totalPages, formatSectionChars(chars))
  }

  // A flow counts what its members count (markers carry no text), so its members are counted one by one
  // from their plain documents instead of merging them first.
  private async countSection(i: number): Promise<number> {
    const members = this.fbBook.sections[i].members as number[] | undefined
    const originals = this.original.sections
    if (!members || members.some((m) => typeof originals[m]?.createDocument !== 'function'))
      return countDocument(await this.sectionDocument(i))
    const docs = await Promise.all(members.map((m) => originals[m].createDocument!()))
    // A chapter that is not well-formed is shown parsed as HTML; only the flow itself counts it right.
    if (docs.some((doc) => doc.querySelector('parsererror') || !doc.documentElement?.namespaceURI))
      return countDocument(await this.sectionDocument(i))
    return docs.reduce((total, doc) => total + countDocument(doc), 0)
  }

  private async storeLayout(bookId: string, totalPages: number, sectionChars: string | null) {
    try {
      await invokeHost('reader.setLayout', { bookId, totalPages, sectionChars })
    } catch (e) {
      console.error('Could not store the page count', e)
    }
  }

  private async restore(saved: string | null, savedPage: number | null): Promise<boolean> {
    const plan = planRestore(saved, savedPage, this.positionTag, this.layout, this.fbBook.sections.length)
    for (const line of plan.log) console.error(line)
    let restored = false
    if (plan.target) {
      try {
        this.jumpTarget = plan.jumpTarget
        if (plan.target.kind === 'point') await this.goToPoint(plan.target.point)
        else await this.view.renderer.goTo({ index: plan.target.index })
        restored = true
      } catch (e) {
        console.error(RESTORE_FAILED, e)
      }
    }
    if (!restored) this.jumpTarget = null
    if (!restored && savedPage != null && savedPage > 1) {
      try {
        await this.goToPage(savedPage)
        restored = true
      } catch (e) {
        console.error('Could not go to the saved page', e)
      }
    }
    return restored
  }

  private goToPoint(point: SectionPoint) {
    this.aimAt(point.index, point.offset)
    return this.view.renderer.goTo({
      index: point.index,
      anchor: (doc: Document) => pointOfOffset(doc, point.offset - (this.shownBefore.get(doc) ?? 0)),
    })
  }

  // --- listening -------------------------------------------------------------------------------------

  private on<T extends Event>(target: EventTarget, name: string, fn: (e: T) => void, opts?: AddEventListenerOptions) {
    target.addEventListener(name, fn as EventListener, opts)
    this.cleanups.push(() => target.removeEventListener(name, fn as EventListener, opts))
  }

  private listen() {
    const view = this.view
    this.on<CustomEvent>(view.renderer, 'relocate', (e) => this.handleRelocate(e.detail))
    this.on<CustomEvent>(view, 'load', (e) => this.handleLoad(e.detail.doc, e.detail.index))
    this.on<CustomEvent>(view, 'external-link', (e) => {
      e.preventDefault()
      void this.openExternal(String(e.detail.href))
    })
    this.on<KeyboardEvent>(window, 'keydown', (e) => this.handleKey(e, false))
    this.on<WheelEvent>(view, 'wheel', (e) => this.handleWheel(e), { passive: false })
  }

  private async openExternal(href: string) {
    if (!/^(https?|mailto):/i.test(href)) return
    try {
      await invokeHost('plugin:opener|open_url', { url: href })
    } catch {
      // Browser mode has no opener: a new tab of the reader's own browser is the default browser there.
      window.open(href, '_blank', 'noopener,noreferrer')
    }
  }

  private handleLoad(doc: Document, index: number) {
    for (const d of [...this.shownDocs.keys()]) {
      if (d.defaultView) continue
      this.shownDocs.delete(d)
      this.shownBefore.delete(d)
    }
    this.shownDocs.set(doc, index)
    const section = this.fbBook.sections[index]
    if (isFlow(section) && section.shownBefore != null) this.shownBefore.set(doc, section.shownBefore)
    else if (this.measureChapters(doc, index)) this.sortChapterList()
    this.prepareDocument(doc)
    const activity = () => this.cb.onActivity?.()
    for (const name of ['keydown', 'pointerdown', 'wheel', 'touchstart'])
      doc.addEventListener(name, activity, { capture: true, passive: true })
    doc.addEventListener('keydown', (e) => this.handleKey(e, true))
    doc.addEventListener('wheel', (e) => this.handleWheel(e), { passive: false })
    // Picking a word comes before everything else a click does, the engine's link handling included.
    doc.addEventListener('click', (e) => this.handlePickClick(e, doc), { capture: true })
    doc.addEventListener('click', (e) => this.handleClick(e, doc))
    doc.addEventListener('contextmenu', (e) => (this.contextPoint = pointAt(doc, e.clientX, e.clientY)), { capture: true })
    this.showPickStyle(doc)
    // A pressed link would take the focus, and the engine scrolls back to whatever gains it, undoing the
    // link's own jump; links are followed on click without taking the focus.
    doc.addEventListener('mousedown', (e) => {
      if ((e.target as Element | null)?.closest?.('a[href]')) e.preventDefault()
    })
    doc.addEventListener('selectionchange', () => {
      const sel = doc.getSelection()
      this.cb.onSelect?.(sel && !sel.isCollapsed ? sel : null)
    })
  }

  private prepareDocument(doc: Document) {
    // Book documents never run code of their own, even if the page's policy were missing.
    for (const s of Array.from(doc.querySelectorAll('script'))) s.remove()
    // Before the engine lays the document out: the reader's font size must reach the book's own sizes.
    if (!this.isFixedLayout) scaleBookFontSizes(doc)
  }

  private installSelectionGuard() {
    const renderer = this.view.renderer
    const next = renderer.next.bind(renderer)
    const prev = renderer.prev.bind(renderer)
    const selecting = () =>
      this.turns.current === 0 &&
      [...this.shownDocs.keys()].some((d) => {
        const s = d.defaultView ? d.getSelection() : null
        return !!s && !s.isCollapsed && s.toString().length > 0
      })
    renderer.next = (distance?: number) => (selecting() ? Promise.resolve() : next(distance))
    renderer.prev = (distance?: number) => (selecting() ? Promise.resolve() : prev(distance))
  }

  private handleKey(e: KeyboardEvent, fromBook: boolean) {
    if (this.destroyed) return
    const mod = e.ctrlKey || e.metaKey
    if (mod && !e.altKey) {
      const step = e.key === '+' || e.key === '=' ? 1 : e.key === '-' || e.key === '_' ? -1 : e.key === '0' ? 0 : null
      if (step !== null) {
        e.preventDefault()
        this.cb.onSizeKey?.(step as 1 | -1 | 0)
        return
      }
      if ((e.key === 'z' || e.key === 'Z') && !e.shiftKey) {
        if (!isEditable(e.target) && !dialogOpen()) this.cb.onUndoKey?.()
        return
      }
    }
    if (mod || e.altKey) return
    if (dialogOpen()) return
    const target = e.target as Element | null
    if (e.key !== 'Escape' && target?.closest?.('[data-own-keys]')) return
    if (isEditable(e.target) && e.key !== 'Escape') return
    let handled = true
    switch (e.key) {
      case 'ArrowRight':
      case 'ArrowDown':
      case 'PageDown':
        void this.next()
        break
      case ' ':
        void (e.shiftKey ? this.prev() : this.next())
        break
      case 'ArrowLeft':
      case 'ArrowUp':
      case 'PageUp':
        void this.prev()
        break
      case 'Escape':
        this.cb.onEscape?.()
        break
      case 'p':
      case 'P':
        this.cb.onPacerKey?.()
        break
      case 'l':
      case 'L':
        this.cb.onListenKey?.()
        break
      case 't':
      case 'T':
        window.dispatchEvent(new Event('tomely:pomodoro-toggle'))
        break
      case '?':
        if (fromBook) window.dispatchEvent(new Event('tomely:shortcuts'))
        else handled = false
        break
      default:
        handled = false
    }
    if (handled) e.preventDefault()
  }

  // A fixed-layout page zoomed beyond the view: the renderer's own box scrolls.
  private scrollingPage(): HTMLElement | null {
    if (!this.isFixedLayout || !this.view?.renderer) return null
    const r = this.view.renderer
    return r.scrollHeight > r.clientHeight + 2 || r.scrollWidth > r.clientWidth + 2 ? r : null
  }

  private handleWheel(e: WheelEvent) {
    if (this.destroyed) return
    const now = performance.now()
    if (e.ctrlKey) {
      if (this.cb.onSizeKey && Math.abs(e.deltaY) > 1) {
        e.preventDefault()
        if (now - this.lastSizeWheel >= SIZE_WHEEL_GAP_MS) {
          this.lastSizeWheel = now
          this.cb.onSizeKey(e.deltaY < 0 ? 1 : -1)
        }
      }
      return
    }
    e.preventDefault()
    if (dialogOpen()) return
    const page = this.scrollingPage()
    if (page) {
      const unit = wheelUnit(e.deltaMode, page.clientHeight)
      const dx = e.deltaX * unit
      const dy = e.deltaY * unit
      this.lastWheelEvent = now
      if (Math.abs(dy) < 1) {
        page.scrollLeft += dx
        return
      }
      const atBottom = page.scrollTop + page.clientHeight >= page.scrollHeight - 2
      const atTop = page.scrollTop <= 1
      const dir = dy > 0 ? 1 : -1
      if ((dir > 0 && !atBottom) || (dir < 0 && !atTop)) {
        page.scrollTop += dy
        page.scrollLeft += dx
        const reached =
          dir > 0 ? page.scrollTop + page.clientHeight >= page.scrollHeight - 2 : page.scrollTop <= 1
        this.pull.scrolled(reached, now)
        this.cb.onPull?.(0, 0, '')
        return
      }
      const result = this.pull.push(dir, dy, now)
      if (this.pullTimer) clearTimeout(this.pullTimer)
      if (result === 'turn') {
        this.lastWheelTurn = now
        void (dir > 0 ? this.next() : this.prev())
        return
      }
      this.cb.onPull?.(dir, result, pullText(dir))
      this.pullTimer = setTimeout(() => {
        this.pull.reset()
        this.cb.onPull?.(0, 0, '')
      }, PULL_RESET_MS)
      return
    }
    const turn = wheelTurn(e.deltaX, e.deltaY, now, this.lastWheelEvent, this.lastWheelTurn)
    this.lastWheelEvent = now
    if (!turn) return
    this.lastWheelTurn = now
    void (turn > 0 ? this.next() : this.prev())
  }

  private handlePickClick(e: MouseEvent, doc: Document) {
    if (this.destroyed || !(this.pickMode || e.altKey)) return
    const point = pointAt(doc, e.clientX, e.clientY)
    const picked = !!point && !!this.cb.onPickWord
    if (picked || this.pickMode) {
      e.preventDefault()
      e.stopImmediatePropagation()
    }
    if (!picked) return
    doc.getSelection()?.removeAllRanges()
    this.cb.onPickWord!(point!, this.pickMode ? 'pick' : 'alt')
  }

  private handleClick(e: MouseEvent, doc: Document) {
    if (this.destroyed || e.defaultPrevented) return
    const target = e.target as Element | null
    if (target?.closest?.('a[href]')) return
    const sel = doc.getSelection()
    if (sel && !sel.isCollapsed && sel.toString()) return
    const frame = doc.defaultView?.frameElement as HTMLElement | null
    const frameLeft = frame?.getBoundingClientRect().left ?? 0
    const box = this.view.getBoundingClientRect()
    if (!box.width) return
    const x = (e.clientX + frameLeft - box.left) / box.width
    if (x >= 0.3 && x <= 0.7) this.cb.onToggleBars?.()
  }

  // --- words -----------------------------------------------------------------------------------------

  /** Pick mode shows a crosshair over the whole book, and the next click on a word picks it. */
  setPickMode(on: boolean) {
    this.pickMode = on
    for (const doc of this.shownDocs.keys()) if (doc.defaultView) this.showPickStyle(doc)
  }

  private showPickStyle(doc: Document) {
    const style = doc.getElementById('ln-pick-style')
    if (!this.pickMode) {
      style?.remove()
      return
    }
    if (style) return
    const added = doc.createElement('style')
    added.id = 'ln-pick-style'
    added.textContent = '*, *::before, *::after { cursor: crosshair !important; }'
    ;(doc.head ?? doc.documentElement).append(added)
  }

  pointAt(doc: Document, x: number, y: number): TextPoint | null {
    return pointAt(doc, x, y)
  }

  /** The word under the pointer at the last right-click in the book, if it was on one. */
  contextWord(): TextPoint | null {
    const point = this.contextPoint
    return point && point.doc.defaultView && point.node.isConnected ? point : null
  }

  // --- turning ---------------------------------------------------------------------------------------

  async turn(dir: 1 | -1): Promise<void> {
    if (this.destroyed) return
    if (this.pullTimer) clearTimeout(this.pullTimer)
    this.pull.reset()
    this.cb.onPull?.(0, 0, '')
    // One curled turn at a time: a new turn ends the running curl at once and waits for its move.
    while (this.curlTurn) {
      const running = this.curlTurn
      running.finish()
      await running.done.catch(() => {})
      if (this.destroyed) return
    }
    this.turns.begin(dir)
    try {
      if (this.settings.pageTurn === 'curl' && this.curl?.available && !reducedMotion()) {
        const curled = new CurledTurn(this.curlHost(), dir)
        this.curlTurn = curled
        try {
          await curled.done
        } finally {
          if (this.curlTurn === curled) this.curlTurn = null
        }
      } else {
        const before = this.moves
        await this.moveView(dir, true)
        if (this.moves !== before && this.settings.pageTurnSound) playPageTurnSound()
      }
    } finally {
      this.turns.end()
    }
  }

  // One page on; a fixed-layout page that scrolls shows its top after a forward turn, its bottom after a
  // backward one.
  private async moveView(dir: 1 | -1, animated: boolean) {
    const renderer = this.view.renderer
    const stilled = !animated && renderer.hasAttribute('animated')
    if (stilled) renderer.removeAttribute('animated')
    try {
      await (dir > 0 ? renderer.next() : renderer.prev())
    } finally {
      if (stilled && !renderer.hasAttribute('animated')) renderer.setAttribute('animated', '')
    }
    const page = this.scrollingPage()
    if (page) page.scrollTop = dir > 0 ? 0 : page.scrollHeight
  }

  private shownDocuments(): Document[] {
    return [...this.shownDocs.keys()].filter((d) => d.defaultView)
  }

  // The sheet a curl turns: the shown page on fixed layout, the text column on reflowable books.
  private sheetArea(): Rect {
    const box = this.view.getBoundingClientRect()
    const area = this.cb.turnArea?.() ?? { left: box.left, top: box.top, right: box.right, bottom: box.bottom }
    if (this.isFixedLayout) return fixedSheet(area, frameRects(this.shownDocuments()))
    const { sheet, column } = reflowableSheet(area, lineBoxes(this.lastRange), this.column)
    this.column = column
    return sheet
  }

  private curlHost(): CurlTurnHost {
    return {
      curl: this.curl!,
      fixedLayout: this.isFixedLayout,
      sheet: () => this.sheetArea(),
      overlays: overlayRects,
      picture: (sheet) =>
        pictureOfArea(sheet, () =>
          drawnPicture(sheet, this.shownDocuments(), this.container, this.isFixedLayout ? this.view.style.filter : ''),
        ),
      closed: () => this.destroyed,
      moves: () => this.moves,
      soundOn: () => this.settings.pageTurnSound,
      move: (dir, animated) => this.moveView(dir, animated),
    }
  }

  next() {
    return this.turn(1)
  }

  prev() {
    return this.turn(-1)
  }

  async goToPage(n: number): Promise<void> {
    if (this.counting) await this.counting
    const page = clampPage({ totalPages: this.totalPages }, n)
    this.jumpTarget = page
    if (!this.layout) await this.view.renderer.goTo({ index: page - 1 })
    else await this.goToPoint(sectionPointOfPage(this.layout, page))
  }

  async goToHref(href: string): Promise<void> {
    this.jumpTarget = null
    const resolved = this.fbBook.resolveHref?.(href)
    if (resolved) await this.view.renderer.goTo(resolved)
  }

  // --- relocation ------------------------------------------------------------------------------------

  private handleRelocate(detail: RelocateDetail) {
    if (this.destroyed) return
    if (this.held !== undefined) {
      this.held = detail
      return
    }
    this.moves++
    this.index = detail.index
    this.lastRange = detail.range ?? null
    const turn = this.turns.current as Turn
    const state = { lastDisplay: this.lastDisplay, jumpTarget: this.jumpTarget }
    let result: PageResult
    if (this.layout) {
      let rangeStart: number | undefined
      let rangeEnd: number | undefined
      const range = detail.range
      if (range) {
        const doc = range.startContainer.ownerDocument
        if (doc) {
          const base = (this.layout.starts[detail.index] ?? 0) + (this.shownBefore.get(doc) ?? 0)
          rangeStart = base + offsetOfPoint(doc, range.startContainer, range.startOffset)
          rangeEnd = base + offsetOfPoint(doc, range.endContainer, range.endOffset)
        }
      }
      const atEnd = !!this.view.renderer.atEnd
      result = reflowablePage(
        this.layout,
        this.positionTag,
        { index: detail.index, fraction: detail.fraction, reason: detail.reason, engineAtEnd: atEnd, turn, rangeStart, rangeEnd },
        state,
      )
    } else {
      const atEnd = detail.index >= this.fbBook.sections.length - 1
      result = fixedPage(
        this.totalPages,
        this.positionTag,
        { index: detail.index, fraction: 0, reason: detail.reason, engineAtEnd: atEnd, turn },
        state,
      )
    }
    this.jumpTarget = result.jumpTarget
    this.lastDisplay = result.info.display
    this.lastPage = result.info
    if (this.isFixedLayout && Math.abs(this.settings.pdfZoom - 100) > 0.001) void this.applyZoom()
    this.cb.onPage(result.info, result.position)
    const label = finishedChapter(this.chapters, this.lastPosition, result.offset, turn)
    this.lastPosition = result.offset
    if (label) this.cb.onChapterFinished?.(label)
  }

  // --- settings --------------------------------------------------------------------------------------

  applySettings(settings: ReaderSettings, appDark = this.appDark) {
    this.settings = settings
    this.appDark = appDark
    this.column = null
    if (this.destroyed || !this.view?.renderer) return
    const renderer = this.view.renderer
    if (this.isFixedLayout) {
      this.view.style.filter = tint(settings.pageColor) === 'none' ? '' : tint(settings.pageColor)
      void this.applyZoom()
      return
    }
    for (const [name, value] of Object.entries(rendererAttributes(settings))) {
      if (renderer.getAttribute(name) !== value) renderer.setAttribute(name, value)
    }
    renderer.setStyles?.(styleSheet(settings, appDark))
  }

  async applyZoom() {
    if (this.destroyed || !this.isFixedLayout || !this.view?.renderer) return
    const renderer = this.view.renderer
    let size: { width: number; height: number } | null = null
    const factor = this.settings.pdfZoom / 100
    if (Math.abs(factor - 1) >= 0.001) {
      const pageSize = this.original.pageSize as ((i: number) => Promise<{ width: number; height: number }>) | undefined
      if (pageSize) {
        size = this.pageSizes.get(this.index) ?? null
        if (!size) {
          size = await pageSize(this.index).catch(() => null)
          if (size) this.pageSizes.set(this.index, size)
        }
      }
    }
    if (this.destroyed) return
    const rect = renderer.getBoundingClientRect()
    const value = size ? zoomAttribute(this.settings, size, rect) : zoomFit(this.settings)
    if (renderer.getAttribute('zoom') !== value) renderer.setAttribute('zoom', value)
  }

  // --- chapters and text -----------------------------------------------------------------------------

  // Where a chapter link lands in a shown document, as an absolute counted offset.
  private anchorOffset(link: ChapterLink, doc: Document): number {
    const found = link.anchor?.(doc)
    let k = 0
    if (found instanceof Range || (found && typeof found === 'object' && 'startContainer' in found)) {
      const r = found as Range
      k = offsetOfPoint(doc, r.startContainer, r.startOffset)
    } else if (found && typeof found === 'object' && 'nodeType' in found) {
      k = offsetOfPoint(doc, found as Node, 0)
    }
    return (this.layout?.starts[link.index] ?? 0) + k
  }

  // The table of contents as chapter links. A fixed-layout chapter starts at its page; a reflowable one
  // at its anchor, measured once its section's document is shown (no section is loaded just for this).
  loadChapters(): void {
    this.chapterLinks = []
    this.chapterStarts = new Map()
    for (const entry of flattenToc(this.toc)) {
      try {
        const resolved = entry.href ? this.fbBook.resolveHref?.(entry.href) : null
        if (!resolved) continue
        this.chapterLinks.push({ label: (entry.label ?? '').trim() || 'Untitled', index: resolved.index, anchor: resolved.anchor })
      } catch {
        // an entry that cannot be resolved is left out
      }
    }
    if (!this.layout) this.chapterLinks.forEach((link, i) => this.chapterStarts.set(i, link.index))
    for (const [doc, index] of this.shownDocs) if (doc.defaultView) this.measureChapters(doc, index)
    this.sortChapterList()
  }

  // A flow shown in two steps holds only some of its chapter files until it is filled: a chapter not in it
  // yet would be measured at the flow's start and kept there, so such a flow is measured once filled.
  private measureChapters(doc: Document, index: number): boolean {
    if (!this.layout || this.shownBefore.has(doc)) return false
    let measured = false
    this.chapterLinks.forEach((link, i) => {
      if (link.index !== index || this.chapterStarts.has(i)) return
      try {
        this.chapterStarts.set(i, this.anchorOffset(link, doc))
      } catch {
        this.chapterStarts.set(i, NaN) // an anchor that cannot be found is left out
      }
      measured = true
    })
    return measured
  }

  private sortChapterList() {
    const list: Chapter[] = []
    this.chapterLinks.forEach((link, i) => {
      const start = this.chapterStarts.get(i)
      if (start !== undefined) list.push({ label: link.label, start })
    })
    this.chapters = sortChapters(list)
  }

  // Every chapter of the table of contents with its first page, in the order of the contents; front and
  // back matter are left out, and so is an entry that cannot be found. Anchors are measured in fresh
  // documents of their sections, one section at a time, so parts of the book never shown count as well.
  async chapterPages(): Promise<ChapterPage[]> {
    if (this.counting) await this.counting
    const entries: { label: string; link: ChapterLink | null; page?: number }[] = []
    for (const entry of flattenToc(this.toc)) {
      const label = (entry.label ?? '').trim() || 'Untitled'
      if (isFrontOrBackMatter(label)) continue
      const pdfText = /^pdftext:(\d+)$/.exec(entry.href ?? '')
      if (pdfText) {
        entries.push({ label, link: null, page: Number(pdfText[1]) + 1 })
        continue
      }
      try {
        const resolved = entry.href ? this.fbBook.resolveHref?.(entry.href) : null
        if (resolved) entries.push({ label, link: { label, index: resolved.index, anchor: resolved.anchor } })
      } catch {
        // an entry that cannot be resolved is left out
      }
    }
    const layout = this.layout
    if (layout) {
      for (const index of new Set(entries.map((e) => e.link?.index))) {
        if (index === undefined || this.destroyed) continue
        let doc: Document | null = null
        try {
          doc = this.docs.get(index) ?? (await this.fbBook.sections[index].createDocument!())
        } catch (e) {
          console.error(`Could not read section ${index} for its chapters`, e)
        }
        for (const e of entries) {
          if (!doc || e.link?.index !== index) continue
          try {
            e.page = pageOfOffset(layout, this.anchorOffset(e.link, doc))
          } catch {
            // an anchor that cannot be measured is left out
          }
        }
      }
    } else for (const e of entries) if (e.link) e.page = e.link.index + 1
    return entries
      .filter((e) => e.page !== undefined && Number.isFinite(e.page))
      .map((e) => ({ label: e.label, startPage: e.page! }))
  }

  screenText(): string {
    try {
      if (!this.isFixedLayout) return this.lastRange ? textOfRange(this.lastRange) : ''
      const doc = this.view.renderer.getContents()[0]?.doc
      const layer = doc?.querySelector('.textLayer')
      if (!layer) return ''
      return pdfLayerText(layer)
    } catch {
      return ''
    }
  }

  async textOfPages(from: number, to: number): Promise<{ page: number; text: string }[]> {
    if (this.counting) await this.counting
    const out: { page: number; text: string }[] = []
    // A PDF's pages give their text as paragraphs, in either view.
    if (this.pdfDoc) return pdfTextOfPages(this.pdfDoc as never, from, to)
    const layout = this.layout
    if (!layout) return out
    for (let p = Math.max(1, from); p <= Math.min(layout.totalPages, to); p++) {
      const a = pageStart(layout, p)
      const b = p < layout.totalPages ? pageStart(layout, p + 1) : layout.totalChars
      const parts: string[] = []
      for (let i = 0; i < layout.chars.length; i++) {
        const s = layout.starts[i]
        const e = s + layout.chars[i]
        if (e <= a || s >= b || !layout.chars[i]) continue
        const doc = await this.sectionDocument(i)
        parts.push(rangeBetween(doc, Math.max(a, s) - s, Math.min(b, e) - s).toString())
      }
      const text = parts.join(' ').replace(/\s+/g, ' ').trim()
      if (text) out.push({ page: p, text })
    }
    return out
  }

  pagePicture(maxWidth = 640): string | null {
    if (!this.isFixedLayout) return null
    try {
      const doc = this.view.renderer.getContents()[0]?.doc
      const source = (doc?.querySelector('canvas') ?? doc?.querySelector('img')) as HTMLCanvasElement | HTMLImageElement | null
      if (!source) return null
      // The element may come from the page's frame, whose HTMLCanvasElement is not this window's.
      const drawn = source.localName === 'canvas' ? (source as HTMLCanvasElement) : null
      const w = drawn ? drawn.width : (source as HTMLImageElement).naturalWidth
      const h = drawn ? drawn.height : (source as HTMLImageElement).naturalHeight
      if (!w || !h) return null
      const scale = Math.min(1, maxWidth / w)
      const canvas = document.createElement('canvas')
      canvas.width = Math.round(w * scale)
      canvas.height = Math.round(h * scale)
      const ctx = canvas.getContext('2d')!
      ctx.fillStyle = '#fff'
      ctx.fillRect(0, 0, canvas.width, canvas.height)
      ctx.drawImage(source, 0, 0, canvas.width, canvas.height)
      return canvas.toDataURL('image/jpeg', 0.8)
    } catch {
      return null
    }
  }

  // The absolute offset of the first counted character of a shown document: its section's start, plus
  // the chapter files not yet in it for a flow shown in part. Null for fixed layout or an unknown document.
  docBase(doc: Document): number | null {
    const index = this.shownDocs.get(doc)
    if (!this.layout || index === undefined) return null
    return (this.layout.starts[index] ?? 0) + (this.shownBefore.get(doc) ?? 0)
  }

  // Goes to an absolute offset of a reflowable book, showing the given page number; false without a layout.
  async goToOffset(offset: number, page: number): Promise<boolean> {
    if (this.counting) await this.counting
    if (!this.layout) return false
    this.jumpTarget = clampPage(this.layout, page)
    await this.goToPoint(sectionPointOfOffset(this.layout, offset))
    return true
  }

  // A PDF anchor shown in the text view: its start through the page's spans, shown as its printed page.
  async goToPdfAnchor(page: number, start: number): Promise<boolean> {
    const offset = this.pdfText ? rawToAbsolute(this.pdfText.spans[page], start, false) : null
    return offset === null ? false : this.goToOffset(offset, page + 1)
  }

  // A selection of the text view (absolute offsets) as a PDF anchor's page and offsets.
  pdfRangeOf(start: number, end: number): { tag: string; page: number; start: number; end: number } | null {
    const range = this.pdfText ? absoluteToPdfRange(this.pdfText, start, end) : null
    return range && { tag: PDF_ANCHOR_TAG, ...range }
  }

  sectionPointOf(offset: number): SectionPoint | null {
    return this.layout ? sectionPointOfOffset(this.layout, offset) : null
  }

  destroy() {
    if (this.destroyed) return
    this.destroyed = true
    this.curlTurn?.finish()
    this.curl?.destroy()
    if (this.pullTimer) clearTimeout(this.pullTimer)
    for (const fn of this.cleanups.splice(0)) fn()
    try {
      this.view?.close()
    } catch (e) {
      console.error(e)
    }
    try {
      this.original?.destroy?.()
    } catch (e) {
      console.error('Could not close the book', e)
    }
    this.view?.remove()
    this.docs.clear()
    this.shownDocs.clear()
  }
}

// The text of a PDF page's text layer as paragraphs: spans merged into lines, lines into paragraphs by
// their gaps and indents, hyphenated line ends joined.
export function pdfLayerText(layer: Element): string {
  const spans = Array.from(layer.querySelectorAll('span')).filter((s) => !s.querySelector('span') && s.textContent)
  const lines: { top: number; left: number; text: string }[] = []
  for (const s of spans) {
    const r = s.getBoundingClientRect()
    const last = lines[lines.length - 1]
    const text = s.textContent ?? ''
    if (last && Math.abs(r.top - last.top) < 0.6) {
      last.text += /\s$/.test(last.text) || /^\s/.test(text) ? text : ' ' + text
      last.left = Math.min(last.left, r.left)
    } else lines.push({ top: r.top, left: r.left, text })
  }
  if (!lines.length) return ''
  const median = (xs: number[]) => {
    const s = [...xs].sort((a, b) => a - b)
    return s.length ? s[Math.floor(s.length / 2)] : 0
  }
  const gaps = lines.slice(1).map((l, i) => l.top - lines[i].top).filter((g) => g > 0)
  const gap = gaps.length ? median(gaps) : 2
  const left = median(lines.map((l) => l.left))
  let out = lines[0].text
  for (let i = 1; i < lines.length; i++) {
    const d = lines[i].top - lines[i - 1].top
    const line = lines[i].text
    if (d > 1.45 * gap || d < 0 || lines[i].left > left + 2) out += '\n\n' + line
    else if (/\p{L}-$/u.test(out) && /^\p{Ll}/u.test(line)) out = out.slice(0, -1) + line
    else out += ' ' + line
  }
  return normaliseParagraphs(out)
}
