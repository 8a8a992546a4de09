// The screens other than the library load on first use, so that the start loads and runs only the
// library's code. Once the library is drawn they load while the window is idle, and with them the PDF
// renderer starts its worker (one serves every PDF the window opens) when the library holds a PDF, so
// that opening a book finds them ready.
type Modules = {
  reader: typeof import('../reader/ReaderPage')
  stats: typeof import('../progress/StatsPage')
  settings: typeof import('./SettingsPage')
  trophies: typeof import('../progress/TrophyRoom')
  celebrations: typeof import('../progress/CelebrationLayer')
}
export type LazyScreen = keyof Modules

const loaders: { [K in LazyScreen]: () => Promise<Modules[K]> } = {
  reader: () => import('../reader/ReaderPage'),
  stats: () => import('../progress/StatsPage'),
  settings: () => import('./SettingsPage'),
  trophies: () => import('../progress/TrophyRoom'),
  celebrations: () => import('../progress/CelebrationLayer'),
}

const loaded: Partial<Modules> = {}
const loading: { [K in LazyScreen]?: Promise<Modules[K]> } = {}

/** The screen's module when it has loaded, else null. */
export function loadedScreen<K extends LazyScreen>(kind: K): Modules[K] | null {
  return (loaded[kind] as Modules[K] | undefined) ?? null
}

/** Loads the screen's module (once); after a failure the next call asks again. */
export function loadScreen<K extends LazyScreen>(kind: K): Promise<Modules[K]> {
  let promise = loading[kind] as Promise<Modules[K]> | undefined
  if (!promise) {
    promise = loaders[kind]().then(
      (module) => ((loaded[kind] = module as Partial<Modules>[K]), module),
      (e) => {
        delete loading[kind]
        throw e
      },
    )
    loading[kind] = promise as (typeof loading)[K]
  }
  return promise
}

let warmed = false

/**
 * After the first screen is drawn: loads the other screens in idle time and, when the library holds a
 * PDF, starts the PDF renderer's worker.
 */
export function warmUpAfterFirstScreen({ pdf }: { pdf: boolean }): void {
  if (warmed) return
  warmed = true
  whenIdle(async () => {
    try {
      await loadScreen('reader')
      if (pdf) {
        await whenIdleAsync()
        const renderer = await import('../reader/pdfBook')
        await whenIdleAsync()
        renderer.startPdfRenderer()
      }
      await whenIdleAsync()
      await loadScreen('settings')
      await loadScreen('stats')
    } catch {
      // Each screen loads again when it is opened, and says then what went wrong.
    }
  })
}

// A moment when the window has nothing to draw: the idle callback where the engine has one, else a task
// after the next frame.
function whenIdle(run: () => void): void {
  if (typeof window.requestIdleCallback === 'function') window.requestIdleCallback(() => run(), { timeout: 2000 })
  else requestAnimationFrame(() => setTimeout(run, 0))
}

function whenIdleAsync(): Promise<void> {
  return new Promise((done) => whenIdle(done))
}
