// The bridge against a fake program: commands answered when the test says, events written by the test to
// the stream the bridge reads (browser mode) or called into the page (desktop window).
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { ANSWER_WAIT_LIMIT_MS } from './eventOrder'

type Host = typeof import('./host')
type Reply = { ok: boolean; result?: unknown; error?: string; lastEvent?: number }

interface Call {
  name: string
  answer: (reply: Reply) => void
}

// Lets streams, fetches and promises move on; the page's timers stay where the test put them.
async function settle() {
  for (let i = 0; i < 20; i++) await new Promise((resolve) => setImmediate(resolve))
}

async function until(condition: () => boolean) {
  for (let i = 0; i < 50 && !condition(); i++) await settle()
  expect(condition()).toBe(true)
}

function browserProgram(eventsStatus = 200) {
  const calls: Call[] = []
  const streams: ReadableStreamDefaultController<Uint8Array>[] = []
  const encoder = new TextEncoder()
  const fetch = vi.fn(async (url: string, init?: RequestInit) => {
    if (url.startsWith('/events')) {
      if (eventsStatus !== 200) return new Response('Forbidden', { status: eventsStatus })
      const body = new ReadableStream<Uint8Array>({ start: (c) => void streams.push(c) })
      return new Response(body, { headers: { 'Content-Type': 'text/event-stream' } })
    }
    const { name } = JSON.parse(String(init?.body)) as { name: string }
    return new Promise<Response>((resolve) =>
      calls.push({ name, answer: (reply) => resolve(new Response(JSON.stringify(reply))) }),
    )
  })
  return {
    fetch,
    calls,
    streams,
    send: (text: string) => streams.at(-1)!.enqueue(encoder.encode(text)),
    end: () => streams.at(-1)!.close(),
  }
}

let host: Host
let log: string[]

async function start(globals: Record<string, unknown>) {
  vi.stubGlobal('window', { location: { search: '?token=t' }, ...globals })
  vi.stubGlobal('sessionStorage', { getItem: () => null, setItem: () => {} })
  host = await import('./host')
  log = []
  host.onHostEvent('local-change', () => log.push('local-change'))
}

// Runs a command, noting its answer in the log when the caller gets it.
function command(name: string) {
  void host.invokeHost(name).then(
    (result) => log.push(`answer ${String(result)}`),
    (e) => log.push(`failed ${host.errorText(e)}`),
  )
}

beforeEach(() => {
  vi.resetModules()
  vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] })
})

afterEach(() => {
  vi.useRealTimers()
  vi.unstubAllGlobals()
})

describe('browser mode', () => {
  let program: ReturnType<typeof browserProgram>

  async function startBrowser(eventsStatus = 200) {
    program = browserProgram(eventsStatus)
    vi.stubGlobal('fetch', program.fetch)
    await start({})
    await until(() => program.fetch.mock.calls.length > 0)
  }

  it('holds an answer back until the events sent before it have reached the listeners, whatever their names', async () => {
    await startBrowser()
    program.send(': connected\n\nid: 0\ndata: 0\n\n')
    command('settings.put')
    await until(() => program.calls.length === 1)
    program.calls[0].answer({ ok: true, result: 'saved', lastEvent: 2 })
    await settle()
    expect(log).toEqual([])

    program.send('id: 1\nevent: local-change\ndata: null\n\n')
    await until(() => log.length === 1)
    await settle()
    expect(log).toEqual(['local-change'])
    // Nobody here listens to this one, but the answer came after it.
    program.send('id: 2\nevent: tracker-status\ndata: {"paused":false}\n\n')
    await until(() => log.length === 2)
    expect(log).toEqual(['local-change', 'answer saved'])

    // An answer after events already delivered, and a failure, go on at once.
    command('settings.get')
    command('no.such')
    await until(() => program.calls.length === 3)
    program.calls[1].answer({ ok: true, result: 'dark', lastEvent: 2 })
    program.calls[2].answer({ ok: false, error: 'Unknown command: no.such', lastEvent: 1 })
    await until(() => log.length === 4)
    expect(log.slice(2)).toEqual(['answer dark', 'failed Unknown command: no.such'])
  })

  it('lets an answer that came before the stream opened go once the opening covers it', async () => {
    await startBrowser()
    command('library.view')
    await until(() => program.calls.length === 1)
    program.calls[0].answer({ ok: true, result: 'view', lastEvent: 7 })
    await settle()
    expect(log).toEqual([])
    // The stream begins after event 7: the events before it went nowhere.
    program.send('id: 7\ndata: 7\n\n')
    await until(() => log.length === 1)
    expect(log).toEqual(['answer view'])
  })

  it('reopens a broken stream, and an answer whose events were lost meanwhile waits only for the reopening', async () => {
    await startBrowser()
    program.send('id: 3\ndata: 3\n\n')
    command('settings.put')
    await until(() => program.calls.length === 1)
    program.calls[0].answer({ ok: true, result: 'saved', lastEvent: 5 })
    program.end()
    await settle()
    expect(program.streams.length).toBe(1)

    await vi.advanceTimersByTimeAsync(500)
    await until(() => program.streams.length === 2)
    expect(log).toEqual([])
    program.send('id: 6\ndata: 6\n\n')
    await until(() => log.length === 1)
    expect(log).toEqual(['answer saved'])
    // The reopened stream goes on as before.
    program.send('id: 7\nevent: local-change\ndata: null\n\n')
    await until(() => log.length === 2)
    expect(log).toEqual(['answer saved', 'local-change'])
  })

  it('gives up waiting after a short bound when the stream does not open', async () => {
    await startBrowser()
    command('settings.put')
    await until(() => program.calls.length === 1)
    program.calls[0].answer({ ok: true, result: 'saved', lastEvent: 1 })
    await settle()
    await vi.advanceTimersByTimeAsync(ANSWER_WAIT_LIMIT_MS - 1)
    expect(log).toEqual([])
    await vi.advanceTimersByTimeAsync(1)
    await until(() => log.length === 1)
    expect(log).toEqual(['answer saved'])
  })

  it('does not hold answers when the program refuses the stream', async () => {
    vi.spyOn(console, 'error').mockImplementation(() => {})
    await startBrowser(403)
    await settle()
    command('settings.put')
    await until(() => program.calls.length === 1)
    program.calls[0].answer({ ok: true, result: 'saved', lastEvent: 4 })
    await until(() => log.length === 1)
    expect(log).toEqual(['answer saved'])
  })
})

describe('desktop window', () => {
  it('holds an answer back until the event it counts has been run', async () => {
    const replies: { name: string; answer: (reply: Reply) => void }[] = []
    const handler = {
      postMessage: (message: string) =>
        new Promise<string>((resolve) => {
          const { name } = JSON.parse(message) as { name: string }
          replies.push({ name, answer: (reply) => resolve(JSON.stringify(reply)) })
        }),
    }
    await start({ webkit: { messageHandlers: { tomelin: handler } } })
    const window = globalThis.window as unknown as { __tomelinHostEvent: (name: string, data: unknown, n: number) => void }
    expect(replies.map((r) => r.name)).toEqual(['host.ready'])
    command('settings.put')
    replies[0].answer({ ok: true, result: 4, lastEvent: 4 })
    replies[1].answer({ ok: true, result: 'saved', lastEvent: 5 })
    await settle()
    expect(log).toEqual([])
    window.__tomelinHostEvent('local-change', null, 5)
    await until(() => log.length === 2)
    expect(log).toEqual(['local-change', 'answer saved'])
  })
})
