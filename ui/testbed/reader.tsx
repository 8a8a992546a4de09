// Test bed for the end-to-end reader tests: the real reader screen for the book named in ?book=, with a
// "closed" state after "Library" so that a test can reopen the same book in the same page.
import '../shell/styles.css'
import { useRef, useState } from 'react'
import { createRoot } from 'react-dom/client'
import { invokeHost, startHost } from '../bridge/host'
import { startAppearance } from '../shell/appearance'
import { KeyboardShortcutsRoot } from '../shell/KeyboardShortcuts'
import { ReaderPage } from '../reader/ReaderPage'
import type { ReaderController } from '../reader/ReaderController'
import { wordRange } from '../reader/words'

// ?turn=curl: once the book shows, one page turn, its curl watched, written to curl-results.json in the
// data folder for the desktop test (which cannot run a script of its own in the window).
async function turnWithCurl(c: ReaderController) {
  const errors: string[] = []
  const logError = console.error
  console.error = (...args: unknown[]) => {
    errors.push(args.map(String).join(' '))
    logError(...args)
  }
  const canvas = document.querySelector<HTMLCanvasElement>('canvas.page-curl')
  const shown: string[] = []
  if (canvas)
    new MutationObserver(() => {
      if (shown[shown.length - 1] !== canvas.style.display) shown.push(canvas.style.display)
    }).observe(canvas, { attributes: true, attributeFilter: ['style'] })
  await c.measured
  const before = c.lastPage?.display
  await c.next()
  await new Promise((r) => setTimeout(r, 500))
  console.error = logError
  const result = { available: !!c.curl?.available, shown, before, after: c.lastPage?.display, errors }
  await invokeHost('plugin:fs|write_text_file', { path: 'curl-results.json', contents: JSON.stringify(result) })
}

function Bed() {
  const bookId = new URLSearchParams(window.location.search).get('book') ?? ''
  const [open, setOpen] = useState(true)
  const [opens, setOpens] = useState(0)
  // When this opening started: as in the program, the reader screen appears in a page already loaded.
  const startedAt = useRef<{ opens: number; at: number } | null>(null)
  if (open && startedAt.current?.opens !== opens) startedAt.current = { opens, at: performance.now() }
  if (!open) {
    return (
      <button type="button" id="reopen" onClick={() => (setOpen(true), setOpens((n) => n + 1))}>
        Reopen
      </button>
    )
  }
  return (
    <ReaderPage
      key={opens}
      bookId={bookId}
      onClose={() => setOpen(false)}
      // The last picked word, as "how:word", and the controller for the tests that switch pick mode.
      onPickWord={(point, how) => {
        document.body.setAttribute('data-picked', `${how}:${wordRange(point)?.toString() ?? ''}`)
      }}
      onController={(c) => {
        ;(window as unknown as { readerController: ReaderController | null }).readerController = c
        if (c && new URLSearchParams(window.location.search).get('turn') === 'curl') void turnWithCurl(c)
      }}
      onReady={() => {
        // Milliseconds to the first shown page, from the page's start and from the reader screen's start,
        // for the opening benchmark.
        document.body.setAttribute('data-ready-ms', String(Math.round(performance.now())))
        document.body.setAttribute('data-open-ms', String(Math.round(performance.now() - startedAt.current!.at)))
        document.body.setAttribute('data-reader-ready', String(opens + 1))
      }}
    />
  )
}

startHost()
startAppearance()
// The shortcuts list is mounted at the root, as in the program.
createRoot(document.getElementById('root')!).render(
  <>
    <Bed />
    <KeyboardShortcutsRoot />
  </>,
)
