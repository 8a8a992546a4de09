// Keeps a command's answer from overtaking the events the host sent before it. Events and answers travel
// apart (an event stream and HTTP answers in browser mode, evaluated scripts and message replies in the
// desktop window), so without this a page could hear of its own write only after the write's answer, and
// take it for someone else's. The host numbers its events 1, 2, … and every answer carries the number of
// the last event sent before it; the answer is handed on once every event up to that number has been
// delivered to the page's listeners, or can no longer come.

/** How long an answer waits at most for the events before it (a stream that is slow to open or to reopen). */
export const ANSWER_WAIT_LIMIT_MS = 2000

interface Waiter {
  until: number
  release: () => void
}

export class EventOrder {
  // Every event up to this number has been delivered, or was sent while no stream was open and is lost.
  private delivered = 0
  private stream: 'opening' | 'open' | 'closed' = 'opening'
  private readonly waiting = new Set<Waiter>()

  /** An event was delivered to the listeners. */
  event(number: number) {
    if (number > this.delivered) this.delivered = number
    this.releaseReached()
  }

  /** The stream (re)opened: it brings every event after `lastBefore`; those up to it will not come. */
  opened(lastBefore: number) {
    this.stream = 'open'
    this.event(lastBefore)
  }

  /** The stream broke and is being opened again: events sent meanwhile are lost, its opening says which. */
  broken() {
    if (this.stream === 'open') this.stream = 'opening'
  }

  /** No events will come at all (the host refused the stream): answers no longer wait. */
  closed() {
    this.stream = 'closed'
    for (const w of [...this.waiting]) w.release()
  }

  /**
   * Nothing when the events up to `lastEvent` (an answer's number) were delivered already, or cannot be
   * waited for; otherwise a promise that settles once they are, when they no longer can come, or after
   * ANSWER_WAIT_LIMIT_MS.
   */
  reached(lastEvent: unknown): Promise<void> | null {
    if (typeof lastEvent !== 'number' || lastEvent <= this.delivered || this.stream === 'closed') return null
    return new Promise((resolve) => {
      const waiter: Waiter = {
        until: lastEvent,
        release: () => {
          clearTimeout(timer)
          this.waiting.delete(waiter)
          resolve()
        },
      }
      const timer = setTimeout(waiter.release, ANSWER_WAIT_LIMIT_MS)
      this.waiting.add(waiter)
    })
  }

  private releaseReached() {
    for (const w of [...this.waiting]) if (w.until <= this.delivered) w.release()
  }
}
