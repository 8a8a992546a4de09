// Test bed for the end-to-end reader tests: the real reader screen for the book named in ?book=, with a
// "closed" state after "Library" so that a test can reopen the same book in the same page.
import '../shell/styles.css'
import { useRef, useState } from 'react'
import { createRoot } from 'react-dom/client'
import { startHost } from '../bridge/host'
import { startAppearance } from '../shell/appearance'
import { KeyboardShortcutsRoot } from '../shell/KeyboardShortcuts'
import { ReaderPage } from '../reader/ReaderPage'
import type { ReaderController } from '../reader/ReaderController'
import { wordRange } from '../reader/words'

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
