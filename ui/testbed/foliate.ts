// The rendering engine alone on the book named in ?book=, as the opening benchmark's yardstick: the file
// read the way the reader reads it, the engine's view opened at its first page and nothing else. It notes
// the time to its first page from the page's start and from the start of the opening.
import 'foliate-js/view.js'
import { makeBook } from 'foliate-js/view.js'
import { dataUrl, invokeHost, startHost } from '../bridge/host'

async function show() {
  const startedAt = performance.now()
  startHost()
  const bookId = new URLSearchParams(window.location.search).get('book') ?? ''
  const info = await invokeHost<{ book: { stored_path: string; file_name: string } }>('reader.open', { bookId })
  const bytes = await (await fetch(dataUrl(info.book.stored_path))).arrayBuffer()
  const book = await makeBook(new File([bytes], info.book.file_name))
  const view = document.createElement('foliate-view') as HTMLElement & {
    open: (book: unknown) => Promise<void>
    init: (opts: { lastLocation: unknown; showTextStart: boolean }) => Promise<void>
  }
  Object.assign(view.style, { display: 'block', width: '100vw', height: '100vh' })
  document.getElementById('root')!.append(view)
  view.addEventListener(
    'relocate',
    () => {
      document.body.setAttribute('data-ready-ms', String(Math.round(performance.now())))
      document.body.setAttribute('data-open-ms', String(Math.round(performance.now() - startedAt)))
      document.body.setAttribute('data-reader-ready', '1')
    },
    { once: true },
  )
  await view.open(book)
  await view.init({ lastLocation: null, showTextStart: false })
}

void show()
