// One page turn shown as a curl: a picture of the page covers it, the book moves one page underneath
// without its own animation, and the picture curls away. Anything missing on the way makes it a plain turn.

import { coveredByOverlay, type Rect } from './curlMath'
import type { PageCurl } from './PageCurl'
import { playPageTurnSound } from './pageTurnSound'

export interface CurlTurnHost {
  curl: PageCurl
  fixedLayout: boolean
  /** The sheet of paper to curl: the page or text column inside the turn area. */
  sheet(): Rect
  overlays(): Rect[]
  picture(sheet: Rect): Promise<ImageBitmap | null>
  closed(): boolean
  /** Relocations so far. */
  moves(): number
  soundOn(): boolean
  /** Moves the view one page; animated false switches the engine's own animation off for this move. */
  move(dir: 1 | -1, animated: boolean): Promise<void>
}

export class CurledTurn {
  readonly done: Promise<void>
  private stopped = false
  private wake = new Set<() => void>()

  constructor(
    private host: CurlTurnHost,
    dir: 1 | -1,
  ) {
    this.done = this.run(dir)
  }

  /** Ends the curl at once; the turn still ends on its new page. */
  finish() {
    this.stopped = true
    this.host.curl.finish()
    for (const w of [...this.wake]) w()
  }

  // Resolves when the scheduled moment comes, or at once when the turn is finished.
  private wait(schedule: (resume: () => void) => () => void): Promise<void> {
    if (this.stopped) return Promise.resolve()
    return new Promise((resolve) => {
      let cancel = () => {}
      const done = () => {
        this.wake.delete(done)
        cancel()
        resolve()
      }
      this.wake.add(done)
      cancel = schedule(done)
    })
  }

  private frame() {
    return this.wait((resume) => {
      const id = requestAnimationFrame(() => resume())
      return () => cancelAnimationFrame(id)
    })
  }

  private delay(ms: number) {
    return this.wait((resume) => {
      const id = setTimeout(resume, ms)
      return () => clearTimeout(id)
    })
  }

  private async run(dir: 1 | -1) {
    const { host } = this
    const curl = host.curl
    const sheet = host.sheet()
    const width = sheet.right - sheet.left
    const picture = width > 0 && !coveredByOverlay(sheet, host.overlays()) ? await host.picture(sheet) : null
    if (host.closed()) {
      picture?.close()
      return
    }
    if (!picture || !curl.cover(picture, sheet)) {
      curl.hide()
      picture?.close()
      const before = host.moves()
      await host.move(dir, true)
      if (host.moves() !== before && host.soundOn()) playPageTurnSound()
      return
    }
    try {
      const before = host.moves()
      let moving = true
      const move = host.move(dir, false).finally(() => (moving = false))
      move.catch(() => {})
      while (moving && host.moves() === before && !host.closed() && !this.stopped) await this.frame()
      if (host.moves() === before) {
        curl.hide()
        await move
        return
      }
      // The new page is drawn under the cover first.
      await this.frame()
      await this.frame()
      if (host.fixedLayout) await this.delay(60)
      if (host.soundOn()) playPageTurnSound()
      if (!this.stopped && !host.closed()) await curl.play(dir)
      await move
    } finally {
      curl.hide()
    }
  }
}
