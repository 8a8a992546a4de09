// The reader's highlighter: the "Highlighter" button and its menu, the colour toolbar over a selection
// or a clicked highlight, the highlights panel with its export, and undo. The rows are kept by the core;
// this side draws them, reads selections and works out merges, cuts and erasures.

import { type MutableRefObject, useCallback, useEffect, useRef, useState } from 'react'
import { createPortal } from 'react-dom'
import { invokeHost, isBrowserMode, onHostEvent } from '../../bridge/host'
import { anchorPage, anchorSortKey, formatAnchor, parseAnchor } from '../anchors'
import type { ReaderController } from '../ReaderController'
import type { TextPoint } from '../words'
import { pageStart } from '../sectionLayout'
import { PDF_ANCHOR_TAG, pdfAnchorToAbsolute } from '../pdfTextBook'
import { capitalised, COLORS, type HighlightColor, isColor, type Pen, penFromSettings, swatchOf } from './colors'
import {
  type Describe,
  type HighlightRow,
  type HighlightSelection,
  planHighlight,
  type Step,
  undoGroup,
  UndoStack,
  undoSteps,
} from './highlightPlan'
import { chapterList } from './chapterList'
import { HighlightLayer } from './HighlightLayer'
import './highlights.css'

const TOOLBAR_W = 272
const TOOLBAR_W_DELETE = 312
const TOOLBAR_H = 44
const MENU_W = 312
const EDGE = 8

interface Toolbar {
  mode: 'new' | 'change'
  rect: { left: number; top: number; width: number; height: number }
  selection?: HighlightSelection
  id?: string
}

interface MenuState {
  x: number
  y: number
  alignRight: boolean
  highlightId: string | null
  // The word under the pointer when the menu came from a right-click on one.
  word?: TextPoint | null
}

interface Props {
  bookId: string
  bookTitle: string
  controller: ReaderController | null
  // Another side panel of the reader is open (contents, settings).
  otherPanelOpen: boolean
  onPanelOpened: () => void
  // Filled with the undo action for Ctrl+Z.
  undoRef: MutableRefObject<(() => void) | null>
  // What a right-clicked word offers first (the reading aids: "Start pacer here", …).
  wordActions?: { label: string; run: (point: TextPoint) => void }[]
}

export function toolbarPosition(rect: Toolbar['rect'], width: number, win = { w: window.innerWidth, h: window.innerHeight }) {
  const above = rect.top - 10 - TOOLBAR_H
  const top = above > 56 ? above : Math.min(rect.top + rect.height + 10, win.h - EDGE - TOOLBAR_H)
  const left = Math.min(Math.max(EDGE, rect.left + rect.width / 2 - width / 2), win.w - EDGE - width)
  return { left, top }
}

export function canHighlight(c: ReaderController): boolean {
  return c.isFixedLayout ? !!c.pdfDoc : true
}

function change(bookId: string, steps: Step[]): Promise<string[]> {
  return invokeHost<string[]>('highlights.change', { bookId, steps })
}

function saveFile(name: string, text: string, type: string) {
  const url = URL.createObjectURL(new Blob([text], { type }))
  const a = document.createElement('a')
  a.href = url
  a.download = name
  document.body.append(a)
  a.click()
  a.remove()
  setTimeout(() => URL.revokeObjectURL(url), 1000)
}

export function ReaderHighlights({ bookId, bookTitle, controller, otherPanelOpen, onPanelOpened, undoRef, wordActions }: Props) {
  const [list, setList] = useState<HighlightRow[]>([])
  const [pen, setPenState] = useState<Pen>(null)
  const [lastColor, setLastColor] = useState<HighlightColor | null>(null)
  const [toolbar, setToolbar] = useState<Toolbar | null>(null)
  const [menu, setMenu] = useState<MenuState | null>(null)
  const [panel, setPanel] = useState(false)
  const [exportNote, setExportNote] = useState<string | null>(null)
  const layer = useRef<HighlightLayer | null>(null)
  const undo = useRef(new UndoStack())
  const listRef = useRef(list)
  listRef.current = list
  const penRef = useRef(pen)
  penRef.current = pen
  const busy = useRef<Promise<void>>(Promise.resolve())
  const openRef = useRef({ menu: false, panel: false, other: false })
  openRef.current = { menu: !!menu, panel, other: otherPanelOpen }
  const button = useRef<HTMLButtonElement>(null)
  const supported = HighlightLayer.supported()

  // Each operation waits for the one before it, so writes reach the store in the order they were made.
  const queue = useCallback((op: () => Promise<void>) => {
    busy.current = busy.current.then(op, op)
    return busy.current
  }, [])

  const reload = useCallback(async () => {
    try {
      const rows = await invokeHost<HighlightRow[]>('highlights.list', { bookId })
      setList(rows)
      layer.current?.set(rows)
    } catch {
      console.error('Could not load highlights')
    }
  }, [bookId])

  useEffect(() => {
    undo.current.clear()
    let live = true
    Promise.all([
      invokeHost<string | null>('settings.get', { key: 'highlight_color' }),
      invokeHost<string | null>('settings.get', { key: 'highlight_last_color' }),
    ])
      .then(([color, last]) => {
        if (!live) return
        const p = penFromSettings(color, last)
        setPenState(p.pen)
        setLastColor(p.last)
      })
      .catch(() => console.error('Could not load the highlighter color'))
    const off = onHostEvent('sync-changed', (tables) => {
      if (Array.isArray(tables) && tables.includes('highlights')) void reload()
    })
    return () => {
      live = false
      off()
    }
  }, [bookId, reload])

  const describe: Describe = useCallback(
    (a) => ({
      anchor: formatAnchor(a),
      text: layer.current?.textOf(a) ?? null,
      page: anchorPage(a, controller?.layout ?? null),
      sortKey: anchorSortKey(a),
    }),
    [controller],
  )

  const highlight = useCallback(
    (sel: HighlightSelection, color: string) =>
      queue(async () => {
        layer.current?.clearSelection()
        setToolbar(null)
        const plan = planHighlight(sel, listRef.current, color, describe)
        if (!plan) return
        try {
          const created = await change(bookId, plan.steps)
          undo.current.push(undoGroup(plan, created))
        } catch {
          console.error('Could not save the highlight')
        }
        await reload()
      }),
    [bookId, describe, queue, reload],
  )

  const savePen = useCallback((next: Pen, last: HighlightColor | null) => {
    setPenState(next)
    if (last) setLastColor(last)
    const writes = [invokeHost('settings.put', { key: 'highlight_color', value: next ?? '' })]
    if (isColor(next)) writes.push(invokeHost('settings.put', { key: 'highlight_last_color', value: next }))
    Promise.all(writes).catch(() => console.error('Could not save the highlighter color'))
  }, [])
  const setPenColor = (c: HighlightColor) => savePen(c, c)

  // The layer follows the open book: every shown document is attached as the engine loads it.
  useEffect(() => {
    const c = controller
    // Text can be highlighted in reflowable books and in a PDF's own pages (their text layer).
    if (!c?.view || !canHighlight(c)) return
    const l = new HighlightLayer({
      tag: c.positionTag,
      fixed: c.isFixedLayout,
      layout: () => c.layout,
      base: (doc) => c.docBase(doc),
      visibleRange: () => c.lastRange,
      pdfText: c.pdfText
        ? {
            toView: (page, start, end) => (c.pdfText ? pdfAnchorToAbsolute(c.pdfText, page, start, end) : null),
            toPage: (start, end) => c.pdfRangeOf(start, end),
          }
        : undefined,
      // The pages on screen and one page either side.
      around: () => {
        const shown = c.lastPage
        const layout = c.layout
        if (!shown || !layout) return null
        const to = shown.end + 2 > layout.totalPages ? layout.totalChars : pageStart(layout, shown.end + 2)
        return { from: pageStart(layout, Math.max(1, shown.start - 1)), to }
      },
      onSelect: (sel) => {
        if (!sel) return
        setToolbar(null)
        const p = penRef.current
        if (isColor(p)) void highlight(sel, p)
        else if (!openRef.current.menu && !openRef.current.panel && !openRef.current.other)
          setToolbar({ mode: 'new', rect: sel.rect, selection: sel })
      },
      onClick: (hit) => setToolbar(hit ? { mode: 'change', rect: hit.rect, id: hit.id } : null),
      onRepair: (id, anchor, sortKey) =>
        void queue(async () => {
          const row = listRef.current.find((h) => h.id === id)
          if (!row) return
          try {
            await change(bookId, [{ op: 'reshape', id, anchor, text: row.text, page: row.page, sortKey }])
          } catch {
            console.error('Could not save the corrected highlight')
          }
          await reload()
        }),
      onContextMenu: (point, id) => {
        setToolbar(null)
        setMenu({ x: point.x, y: point.y, alignRight: false, highlightId: id, word: c.contextWord() })
      },
    })
    layer.current = l
    for (const [doc, index] of c.shownDocs) if (doc.defaultView) l.attach(doc, index)
    const onLoad = (e: Event) => {
      const { doc, index } = (e as CustomEvent<{ doc: Document; index: number }>).detail
      l.attach(doc, index)
    }
    const onRelocate = () => {
      l.redraw()
      setToolbar((t) => (t?.mode === 'change' ? null : t))
    }
    c.view.addEventListener('load', onLoad)
    c.view.renderer.addEventListener('relocate', onRelocate)
    l.set(listRef.current)
    void reload()
    // A book counted while its first screen shows gets its layout a moment later: draw again then.
    void c.measured.then(() => layer.current === l && l.set(listRef.current))
    return () => {
      c.view.removeEventListener('load', onLoad)
      c.view.renderer.removeEventListener('relocate', onRelocate)
      l.destroy()
      if (layer.current === l) layer.current = null
    }
  }, [bookId, controller, highlight, queue, reload])

  useEffect(() => {
    layer.current?.setPen(isColor(pen) ? pen : null)
  }, [pen, controller])

  useEffect(() => {
    if (otherPanelOpen) setPanel(false)
  }, [otherPanelOpen])

  const recolor = (id: string, color: string) =>
    queue(async () => {
      setToolbar(null)
      setMenu(null)
      const row = listRef.current.find((h) => h.id === id)
      if (!row || row.color === color) return
      undo.current.push([{ id, before: row }])
      const next = listRef.current.map((h) => (h.id === id ? { ...h, color } : h))
      setList(next)
      layer.current?.set(next)
      try {
        await change(bookId, [{ op: 'recolor', id, color }])
      } catch {
        console.error('Could not change the highlight')
      }
      await reload()
    })

  const remove = (id: string) =>
    queue(async () => {
      setToolbar(null)
      setMenu(null)
      const row = listRef.current.find((h) => h.id === id)
      if (!row) return
      undo.current.push([{ id, before: row }])
      const next = listRef.current.filter((h) => h.id !== id)
      setList(next)
      layer.current?.set(next)
      try {
        await change(bookId, [{ op: 'delete', id }])
      } catch {
        console.error('Could not delete the highlight')
      }
      await reload()
    })

  undoRef.current = () =>
    void queue(async () => {
      const group = undo.current.pop()
      if (!group) return
      setToolbar(null)
      setMenu(null)
      try {
        await change(bookId, undoSteps(group))
      } catch {
        console.error('Could not undo the highlight change')
      }
      await reload()
    })

  const goToHighlight = async (row: HighlightRow) => {
    setPanel(false)
    const a = parseAnchor(row.anchor)
    if (!a || !controller) return
    if (a.kind === 'pdf' && a.tag === PDF_ANCHOR_TAG && controller.isPdfText) return void (await controller.goToPdfAnchor(a.page, a.start))
    if (a.tag !== controller.positionTag) return
    if (a.kind === 'pdf') return controller.isFixedLayout ? void (await controller.goToPage(a.page + 1)) : undefined
    await controller.goToOffset(a.end - a.start > 1 ? a.start + 1 : a.start, anchorPage(a, controller.layout))
  }

  const exportAs = async (format: 'md' | 'json') => {
    setExportNote(null)
    try {
      const text = await invokeHost<string>('highlights.export', { bookId, format })
      const name = `${bookTitle.replace(/[\\/:*?"<>|]+/g, ' ').trim() || 'Highlights'} - highlights.${format}`
      // A web browser saves the file among its downloads; the desktop window has no downloads, so the
      // export goes to the clipboard there.
      if (isBrowserMode()) {
        saveFile(name, text, format === 'md' ? 'text/markdown' : 'application/json')
        setExportNote(`Saved “${name}” to your downloads.`)
      } else {
        await navigator.clipboard.writeText(text)
        setExportNote('Copied to the clipboard. Paste it where you keep your notes.')
      }
    } catch {
      console.error('Could not export the highlights')
      setExportNote('Could not export the highlights.')
    }
  }

  // The book's chapters go to the core for the export, once per opening.
  useEffect(() => {
    if (!controller) return
    let live = true
    void chapterList(controller)
      .then((chapters) => live && invokeHost('highlights.saveChapters', { bookId, chapters }))
      .catch(() => console.error('Could not keep the book’s chapters for the export'))
    return () => {
      live = false
    }
  }, [bookId, controller])

  // A click outside the toolbar or the menu closes it.
  useEffect(() => {
    if (!toolbar && !menu) return
    const close = (e: Event) => {
      const t = e.target as Element | null
      if (t?.closest?.('.highlight-toolbar, .highlighter-menu')) return
      if (t?.closest?.('.highlighter-button') && menu) return
      setToolbar(null)
      setMenu(null)
    }
    window.addEventListener('pointerdown', close, true)
    window.addEventListener('contextmenu', close, true)
    return () => {
      window.removeEventListener('pointerdown', close, true)
      window.removeEventListener('contextmenu', close, true)
    }
  }, [toolbar, menu])

  const openPanel = () => {
    setMenu(null)
    setToolbar(null)
    setPanel(true)
    onPanelOpened()
  }

  const current = toolbar?.id ? list.find((h) => h.id === toolbar.id) : null
  const toolbarWidth = toolbar?.mode === 'change' ? TOOLBAR_W_DELETE : TOOLBAR_W
  const toolbarAt = toolbar ? toolbarPosition(toolbar.rect, toolbarWidth) : null
  const menuHighlight = menu?.highlightId ? list.find((h) => h.id === menu.highlightId) : null
  const menuHeight = (menuHighlight ? 330 : 220) + (menu?.word && wordActions ? 36 * wordActions.length : 0)
  const menuLeft = menu ? Math.min(Math.max(EDGE, menu.alignRight ? menu.x - MENU_W : menu.x), window.innerWidth - EDGE - MENU_W) : 0
  const menuTop = menu ? Math.max(EDGE, Math.min(menu.y, window.innerHeight - EDGE - menuHeight)) : 0

  return (
    <>
      <button
        type="button"
        ref={button}
        className="highlighter-button"
        title="Highlighter: choose its color, or see all highlights. Undo a highlight change:"
        data-keys="Ctrl+Z"
        aria-expanded={!!menu}
        onClick={() => {
          if (menu) return setMenu(null)
          const r = button.current!.getBoundingClientRect()
          setToolbar(null)
          setMenu({ x: r.right, y: r.bottom + 4, alignRight: true, highlightId: null })
        }}
      >
        <span className="highlighter-dot" style={{ background: isColor(pen) ? swatchOf(pen) : 'transparent' }} aria-hidden="true" />
        Highlighter
        {list.length > 0 && <span className="highlighter-count">{list.length}</span>}
      </button>
      {/* The top bar moves (a transform), which would carry fixed boxes with it: they live on the page. */}
      {createPortal(
        <>
      {toolbar && toolbarAt && (
        <div
          className="highlight-toolbar"
          role="toolbar"
          aria-label={toolbar.mode === 'change' ? 'Change or delete highlight' : 'Highlight color'}
          style={{ left: toolbarAt.left, top: toolbarAt.top, width: toolbarWidth, height: TOOLBAR_H }}
          data-own-keys=""
        >
          {COLORS.map((c) => (
            <button
              key={c.name}
              type="button"
              className={`highlight-swatch${current?.color === c.name ? ' ringed' : ''}`}
              style={{ background: c.swatch }}
              aria-label={toolbar.mode === 'change' ? `Change to ${c.name}` : `Highlight ${c.name}`}
              title={capitalised(c.name)}
              onClick={() => {
                if (toolbar.mode === 'change' && toolbar.id) return void recolor(toolbar.id, c.name)
                if (!toolbar.selection) return
                if (penRef.current === null) setPenColor(c.name)
                else setLastColor(c.name)
                void highlight(toolbar.selection, c.name)
              }}
            />
          ))}
          {toolbar.mode === 'change' && toolbar.id && (
            <button type="button" className="highlight-delete" aria-label="Delete highlight" title="Delete highlight" onClick={() => void remove(toolbar.id!)}>
              🗑
            </button>
          )}
        </div>
      )}
      {menu && (
        <div className="highlighter-menu" role="dialog" aria-label="Highlighter" style={{ left: menuLeft, top: menuTop, width: MENU_W }} data-own-keys="">
          <div className="highlighter-menu-title">
            <span>🖍 Highlighter</span>
            <button type="button" aria-label="Close" title="Close" onClick={() => setMenu(null)}>
              ✕
            </button>
          </div>
          {menu.word && wordActions?.length ? (
            <section>
              {wordActions.map((a) => (
                <button
                  key={a.label}
                  type="button"
                  className="highlighter-action"
                  onClick={() => {
                    setMenu(null)
                    a.run(menu.word!)
                  }}
                >
                  {a.label}
                </button>
              ))}
            </section>
          ) : null}
          {menuHighlight && (
            <section>
              <h3>This highlight</h3>
              <div className="highlight-swatches">
                {COLORS.map((c) => (
                  <button
                    key={c.name}
                    type="button"
                    className={`highlight-swatch${menuHighlight.color === c.name ? ' ringed' : ''}`}
                    style={{ background: c.swatch }}
                    aria-label={`Change to ${c.name}`}
                    title={capitalised(c.name)}
                    onClick={() => void recolor(menuHighlight.id, c.name)}
                  />
                ))}
              </div>
              <button type="button" className="highlighter-action" onClick={() => void remove(menuHighlight.id)}>
                🗑 Delete highlight
              </button>
            </section>
          )}
          <section>
            <h3>Highlighter color</h3>
            <div className="highlight-swatches">
              {COLORS.map((c) => (
                <button
                  key={c.name}
                  type="button"
                  className={`highlight-swatch${pen === c.name ? ' ringed' : ''}`}
                  style={{ background: c.swatch }}
                  aria-label={`Highlighter ${c.name}`}
                  title={capitalised(c.name)}
                  onClick={() => setPenColor(c.name)}
                />
              ))}
            </div>
            <p className="reader-note">
              {isColor(pen)
                ? 'Selected text is highlighted in this color straight away.'
                : 'You choose a color each time you select text.'}
            </p>
            <label className="reader-check">
              <span>Ask me each time</span>
              <input
                type="checkbox"
                role="switch"
                checked={!isColor(pen)}
                onChange={(e) => (e.target.checked ? savePen('ask', null) : setPenColor(lastColor ?? 'yellow'))}
              />
            </label>
          </section>
          <button type="button" className="highlighter-action" onClick={openPanel}>
            🖍 All highlights ({list.length})
          </button>
        </div>
      )}
      {panel && (
        <>
          <div className="reader-panel-backdrop" onClick={() => setPanel(false)} />
          <aside className="reader-panel highlights-panel" data-own-keys="" aria-label="Highlights">
            <h2>Highlights{list.length ? ` (${list.length})` : ''}</h2>
            {!supported ? (
              <p className="reader-note">Highlighting isn’t available here.</p>
            ) : !list.length ? (
              <p className="reader-note">No highlights yet. Select some text in the book, then pick a color.</p>
            ) : (
              <>
                <div className="highlights-export">
                  <button type="button" className="reader-choice" onClick={() => void exportAs('md')} title="Save the highlights and notes of this book as Markdown">
                    Export Markdown
                  </button>
                  <button type="button" className="reader-choice" onClick={() => void exportAs('json')} title="Save the highlights and notes of this book as JSON">
                    Export JSON
                  </button>
                </div>
                {exportNote && <p className="reader-note" role="status">{exportNote}</p>}
                <ul className="highlights-list">
                  {list.map((h) => (
                    <li key={h.id}>
                      <button type="button" className="highlights-entry" onClick={() => void goToHighlight(h)}>
                        <span className="highlights-bar" style={{ background: swatchOf(h.color) }} aria-hidden="true" />
                        <span className="highlights-text">{h.text}</span>
                        <span className="highlights-page">Page {h.page}</span>
                      </button>
                      <button type="button" className="highlights-remove" aria-label="Delete highlight" title="Delete highlight" onClick={() => void remove(h.id)}>
                        ✕
                      </button>
                    </li>
                  ))}
                </ul>
              </>
            )}
          </aside>
        </>
      )}
        </>,
        button.current?.closest('.reader-page') ?? document.body,
      )}
    </>
  )
}
