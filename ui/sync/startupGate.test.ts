import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import type { Session } from './account'
import { type Binding, FIRST_SYNC_WAIT_MS, type GateDeps, type GateState, StartupGate } from './startupGate'

const session = (id: string, email = `${id}@example.org`): Session => ({ user: { id, email, user_metadata: {} } })

// A gate over scripted answers; `emit` plays an auth change, `states` records what the screen was told.
function setUp(options: { configured?: boolean; binding?: Binding; localOnly?: boolean; sync?: () => Promise<unknown> } = {}) {
  let listener: ((event: string, s: Session | null) => void) | null = null
  let stored: Session | null = null
  let localOnly = options.localOnly ?? false
  const calls: string[] = []
  const deps: GateDeps = {
    cloudConfigured: async () => options.configured ?? true,
    goalCheck: async (afterSync) => void calls.push(`goal:${afterSync}`),
    onAuthChange: (l) => {
      listener = l
      return () => (listener = null)
    },
    binding: async () => options.binding ?? 'new',
    startSync: () => {
      calls.push('sync')
      return options.sync ? options.sync() : Promise.resolve()
    },
    adoptFirstName: async () => void calls.push('name'),
    currentSession: async () => stored,
    removeLocalLibrary: async () => void calls.push('wipe'),
    localOnly: () => localOnly,
    setLocalOnly: (on) => void (localOnly = on),
  }
  const states: GateState[] = []
  const gate = new StartupGate(deps, (view) => states.push(view.state))
  return {
    gate,
    start: async () => {
      gate.start()
      await vi.advanceTimersByTimeAsync(0)
    },
    calls,
    states,
    localOnly: () => localOnly,
    subscribed: () => listener !== null,
    emit: async (s: Session | null) => {
      stored = s
      listener?.(s ? 'SIGNED_IN' : 'SIGNED_OUT', s)
      await vi.advanceTimersByTimeAsync(0)
    },
    setStored: (s: Session | null) => void (stored = s),
  }
}

beforeEach(() => vi.useFakeTimers())
afterEach(() => vi.useRealTimers())

describe('start-up gate', () => {
  it('without a cloud runs the goal check alone and never listens to the account', async () => {
    const t = setUp({ configured: false })
    await t.start()
    await vi.advanceTimersByTimeAsync(0)
    expect(t.states).toEqual(['ready'])
    expect(t.calls).toEqual(['goal:false'])
    expect(t.subscribed()).toBe(false)
    t.gate.askSignIn()
    expect(t.states).toEqual(['ready'])
  })

  it('waits for the first sync at most 20 s, then adopts the name and checks the goal again', async () => {
    const t = setUp({ localOnly: true, sync: () => new Promise(() => {}) })
    await t.start()
    await t.emit(session('u1'))
    expect(t.localOnly()).toBe(false)
    expect(t.states).toEqual(['syncing'])
    await vi.advanceTimersByTimeAsync(FIRST_SYNC_WAIT_MS - 1)
    expect(t.states).toEqual(['syncing'])
    expect(t.calls).toEqual(['sync'])
    await vi.advanceTimersByTimeAsync(1)
    expect(t.states).toEqual(['syncing', 'ready'])
    expect(t.calls).toEqual(['sync', 'name', 'goal:true'])
  })

  it.each([
    ['ends', () => Promise.resolve({ state: 'idle' })],
    ['fails', () => Promise.reject(new Error('Failed to fetch'))],
  ])('goes on at once when the first sync %s', async (_, sync) => {
    const t = setUp({ sync })
    vi.spyOn(console, 'error').mockImplementation(() => {})
    await t.start()
    await t.emit(session('u1'))
    expect(t.states).toEqual(['syncing', 'ready'])
    expect(t.calls).toEqual(['sync', 'name', 'goal:true'])
  })

  it('without a session shows the sign-in screen unless the reader chose this device only', async () => {
    const t = setUp()
    await t.start()
    await t.emit(null)
    expect(t.states).toEqual(['needsAuth'])
    t.gate.useLocally()
    await vi.advanceTimersByTimeAsync(0)
    expect(t.states).toEqual(['needsAuth', 'ready'])

    const local = setUp({ localOnly: true })
    await local.start()
    await local.emit(null)
    expect(local.states).toEqual(['ready'])
    expect(local.calls).toEqual(['goal:false'])
    local.gate.askSignIn()
    expect(local.states).toEqual(['ready', 'needsAuth'])
    expect(local.localOnly()).toBe(false)
  })

  it('starts a session once per user, and a sign-out during the first sync leaves the sign-in screen up', async () => {
    let endSync = () => {}
    const t = setUp({ sync: () => new Promise<void>((done) => (endSync = done)) })
    await t.start()
    await t.emit(session('u1'))
    await t.emit(session('u1')) // a second event for the same user in this run
    expect(t.calls).toEqual(['sync'])
    await t.emit(null)
    endSync()
    await vi.advanceTimersByTimeAsync(FIRST_SYNC_WAIT_MS)
    expect(t.states).toEqual(['syncing', 'needsAuth'])
    expect(t.calls).toEqual(['sync'])

    // Signing in again (the same account) starts the session afresh.
    await t.emit(session('u1'))
    endSync()
    await vi.advanceTimersByTimeAsync(0)
    expect(t.states).toEqual(['syncing', 'needsAuth', 'syncing', 'ready'])
    expect(t.calls).toEqual(['sync', 'sync', 'name', 'goal:true'])
  })

  it('meets another account’s library with the dialog; removing it starts the session only while one exists', async () => {
    const t = setUp({ binding: 'different' })
    const gate = t.gate
    await t.start()
    await t.emit(session('u2', ''))
    expect(gate.current()).toEqual({ state: 'conflict', email: null })
    expect(t.calls).toEqual([])

    // The session disappeared while the library was wiped: the dialog stays and nothing starts.
    t.setStored(null)
    await gate.removeAndContinue()
    expect(gate.current().state).toBe('conflict')
    expect(t.calls).toEqual(['wipe'])

    t.setStored(session('u2', 'two@example.org'))
    await gate.removeAndContinue()
    await vi.advanceTimersByTimeAsync(0)
    expect(gate.current().state).toBe('ready')
    expect(t.calls).toEqual(['wipe', 'wipe', 'sync', 'name', 'goal:true'])
  })
})
