// What each reading aid (read aloud, the pacer, RSVP) shows its panels: a status, and a change signal
// its listeners subscribe to.

export class StatusSource<S extends string> {
  private listeners = new Set<() => void>()

  constructor(public status: S) {}

  onChange(listener: () => void): () => void {
    this.listeners.add(listener)
    return () => this.listeners.delete(listener)
  }

  protected changed() {
    for (const l of [...this.listeners]) l()
  }

  protected setStatus(s: S) {
    this.status = s
    this.changed()
  }

  protected forgetListeners() {
    this.listeners.clear()
  }
}
