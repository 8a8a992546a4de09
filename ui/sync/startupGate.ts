// The start-up gate: what stands between the page and the library. Without a cloud it is the daily goal
// check alone. With one, every auth change decides: a new session checks the account binding (another
// account's library here → the conflict dialog), binds the data, waits for the first sync at most 20 s and
// adopts the account's first name before the library shows; no session shows the sign-in screen unless the
// reader chose this device only. The gate keeps no React state: it publishes each step to its listener.
import type { Session } from './account'

export type GateState = 'checking' | 'syncing' | 'needsAuth' | 'conflict' | 'ready'
export type Binding = 'new' | 'same' | 'different'

/** The longest the library waits for the first sync of a session; the sync itself goes on. */
export const FIRST_SYNC_WAIT_MS = 20000

export interface GateView {
  state: GateState
  /** in `conflict`: the signed-in account's e-mail, null when it has none */
  email: string | null
}

export interface GateDeps {
  /** whether the cloud is set up (the first screen's call answers it, so no call is added without one) */
  cloudConfigured(): Promise<boolean>
  /** the daily goal check; `afterSync` when rows may have arrived since the first screen was read */
  goalCheck(afterSync: boolean): Promise<void>
  onAuthChange(listener: (event: string, session: Session | null) => void): () => void
  binding(): Promise<Binding>
  /** binds the data to the account, registers the sync manager and answers when its first run ends */
  startSync(): Promise<unknown>
  adoptFirstName(): Promise<unknown>
  /** the session as it stands now */
  currentSession(): Promise<Session | null>
  removeLocalLibrary(): Promise<unknown>
  localOnly(): boolean
  setLocalOnly(on: boolean): void
}

export class StartupGate {
  private view: GateView = { state: 'checking', email: null }
  private configured = false
  private handledUser: string | null = null
  // Bumped by every decision, so a step that ends after a newer decision changes nothing.
  private epoch = 0
  private synced = false
  private stopped = false
  private unsubscribe: () => void = () => {}

  constructor(
    private readonly deps: GateDeps,
    private readonly publish: (view: GateView) => void,
  ) {}

  current(): GateView {
    return this.view
  }

  start(): void {
    const epoch = this.epoch
    this.deps
      .cloudConfigured()
      .catch(() => false)
      .then((configured) => {
        if (this.stopped || epoch !== this.epoch) return
        this.configured = configured
        if (!configured) return this.finish(epoch)
        this.unsubscribe = this.deps.onAuthChange((_event, session) => {
          if (!this.stopped) this.authChanged(session)
        })
      })
  }

  stop(): void {
    this.stopped = true
    this.epoch++
    this.unsubscribe()
  }

  /** "tomely:sign-in" and the Settings button: the sign-in screen, the local-only choice forgotten. */
  askSignIn(): void {
    if (!this.configured || this.stopped) return
    this.deps.setLocalOnly(false)
    this.epoch++
    this.set({ state: 'needsAuth', email: null })
  }

  /** "Skip for now and use the app on this device only" (the choice itself is stored by the screen). */
  useLocally(): void {
    if (this.stopped) return
    this.finish(++this.epoch)
  }

  /**
   * "Remove it and continue": wipes the other account's library, then starts the session that is still
   * there. Without one the dialog stays and nothing starts. Fails with the wipe's error text.
   */
  async removeAndContinue(): Promise<void> {
    const epoch = this.epoch
    await this.deps.removeLocalLibrary()
    const session = await this.deps.currentSession().catch(() => null)
    if (this.stopped || epoch !== this.epoch || !session) return
    this.handledUser = session.user.id
    this.startSession(++this.epoch)
  }

  private authChanged(session: Session | null): void {
    if (session) {
      if (session.user.id === this.handledUser) return
      this.handledUser = session.user.id
      this.deps.setLocalOnly(false)
      const epoch = ++this.epoch
      // Until the binding is known the splash stays (a session seen while the library shows keeps it).
      this.deps
        .binding()
        .catch((): Binding => 'new')
        .then((binding) => {
          if (this.stopped || epoch !== this.epoch) return
          if (binding === 'different') this.set({ state: 'conflict', email: session.user.email || null })
          else this.startSession(epoch)
        })
      return
    }
    this.handledUser = null
    const epoch = ++this.epoch
    if (this.deps.localOnly()) this.finish(epoch)
    else this.set({ state: 'needsAuth', email: null })
  }

  private startSession(epoch: number): void {
    this.set({ state: 'syncing', email: null })
    this.synced = true
    let timer: ReturnType<typeof setTimeout> | undefined
    const ceiling = new Promise<void>((done) => (timer = setTimeout(done, FIRST_SYNC_WAIT_MS)))
    // A failed first run does not hold the library back: its outcome shows in the sync status.
    const firstRun = this.deps.startSync().then(
      () => {},
      (e) => console.error('Sync could not start', e),
    )
    Promise.race([firstRun, ceiling])
      .then(() => {
        clearTimeout(timer)
        if (this.stopped || epoch !== this.epoch) return
        return this.deps.adoptFirstName().catch(() => null)
      })
      .then(() => {
        if (!this.stopped && epoch === this.epoch) this.finish(epoch)
      })
  }

  private finish(epoch: number): void {
    this.deps
      .goalCheck(this.synced)
      .catch(() => {})
      .then(() => {
        if (!this.stopped && epoch === this.epoch) this.set({ state: 'ready', email: null })
      })
  }

  private set(view: GateView): void {
    this.view = view
    this.publish(view)
  }
}
