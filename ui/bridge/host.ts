// The one path from the user interface to the host: `invokeHost` for commands and services, `onHostEvent`
// for what the core reports. Two transports, chosen once at start: WebKit's message handler in the desktop
// window, HTTP and server-sent events in browser mode (`tomelin-cli serve`). Either way a command's answer
// reaches its caller only after the events sent before it (eventOrder.ts).

import { EventOrder } from './eventOrder'

type Listener = (data: unknown) => void

// Where a transport hands what comes from the host's events.
interface EventSink {
  // One event, in order, with the number the host gave it.
  event(name: string, data: unknown, number: number): void
  // The events (re)started: every event after number `lastBefore` will come, none before it.
  opened(lastBefore: number): void
  // The events stopped and are being started again.
  broken(): void
  // No events will come.
  closed(): void
}

interface Transport {
  invoke(name: string, args: Record<string, unknown>): Promise<HostReply>
  // Starts event delivery.
  listen(sink: EventSink): void
  // The address of a file in the application data folder.
  dataUrl(relativePath: string): string
  // A host address the core answered (such as a cover's "/covers/<id>?v=…"), made loadable by the page.
  resourceUrl(address: string): string
  // Browser mode only: sends a file's bytes into the data folder (see uploadFile).
  upload?: (file: Blob, query: Record<string, string>, onSent: (bytes: number) => void) => Upload
}

/** A file on its way to the program: `done` answers the staged copy's absolute path. */
export interface Upload {
  done: Promise<string>
  abort(): void
}

interface HostReply {
  ok: boolean
  result?: unknown
  error?: string
  // The result is bytes (a page picture), sent as base64 text.
  bytes?: boolean
  // The number of the last event the host sent before this answer.
  lastEvent?: number
}

interface WebKitHandler {
  postMessage(message: string): Promise<unknown>
}

declare global {
  interface Window {
    webkit?: { messageHandlers?: { tomelin?: WebKitHandler } }
    __tomelinHostEvent?: (name: string, data: unknown, number: number) => void
  }
}

const TOKEN_KEY = 'tomelin.serveToken'

function unwrap(reply: HostReply): unknown {
  if (reply && reply.ok && reply.bytes && typeof reply.result === 'string')
    return Uint8Array.from(atob(reply.result), (c) => c.charCodeAt(0))
  if (reply && reply.ok) return reply.result ?? null
  throw new Error(reply?.error || 'The host did not answer')
}

function encodePath(relativePath: string): string {
  return relativePath.split('/').map(encodeURIComponent).join('/')
}

function desktopReply(text: unknown): HostReply {
  return typeof text === 'string' ? JSON.parse(text) : (text as HostReply)
}

function desktopTransport(handler: WebKitHandler): Transport {
  return {
    async invoke(name, args) {
      let text: unknown
      try {
        text = await handler.postMessage(JSON.stringify({ name, args }))
      } catch (e) {
        throw new Error(e instanceof Error ? e.message : String(e))
      }
      return desktopReply(text)
    },
    listen(sink) {
      // The host queues events until the page says it is ready; the receiver must exist before that.
      window.__tomelinHostEvent = (name, data, number) => sink.event(name, data, number)
      // "host.ready" answers the number of the last event before those it starts delivering.
      handler.postMessage(JSON.stringify({ name: 'host.ready', args: {} })).then(
        (text) => {
          const reply = desktopReply(text)
          if (reply?.ok && typeof reply.result === 'number') sink.opened(reply.result)
          else sink.closed()
        },
        () => {
          console.error('Could not start host events')
          sink.closed()
        },
      )
    },
    dataUrl(relativePath) {
      return `/data/${encodePath(relativePath)}`
    },
    resourceUrl(address) {
      return address
    },
  }
}

// The token comes in the page's address once; it is kept for this tab so that a reload still works.
export function browserToken(): string {
  const fromUrl = new URLSearchParams(window.location.search).get('token')
  if (fromUrl) {
    sessionStorage.setItem(TOKEN_KEY, fromUrl)
    return fromUrl
  }
  return sessionStorage.getItem(TOKEN_KEY) ?? ''
}

// How long a broken event stream waits before it is opened again.
const STREAM_RETRY_MS = 500

// The fields of one server-sent message; a block of only comments has none.
function parseMessage(block: string): { name?: string; id?: string; data: string[] } | null {
  let name: string | undefined
  let id: string | undefined
  const data: string[] = []
  let fields = 0
  for (const line of block.split('\n')) {
    if (line === '' || line.startsWith(':')) continue
    const colon = line.indexOf(':')
    const field = colon < 0 ? line : line.slice(0, colon)
    let value = colon < 0 ? '' : line.slice(colon + 1)
    if (value.startsWith(' ')) value = value.slice(1)
    fields++
    if (field === 'event') name = value
    else if (field === 'id') id = value
    else if (field === 'data') data.push(value)
  }
  return fields > 0 ? { name, id, data } : null
}

// The event stream is read here rather than through EventSource, which hands a page only the event names
// it listens to and hides where a stream (re)opened: the order of answers needs every event's number.
function readEvents(token: string, sink: EventSink) {
  const connect = async () => {
    let response: Response
    try {
      response = await fetch(`/events?token=${encodeURIComponent(token)}`, {
        headers: { Accept: 'text/event-stream' },
        cache: 'no-store',
      })
    } catch {
      setTimeout(connect, STREAM_RETRY_MS)
      return
    }
    if (response.status === 403) {
      // This page's token is not the running program's: nothing will ever come.
      console.error('The program refused its events to this page')
      sink.closed()
      return
    }
    if (response.ok && response.body) {
      const reader = response.body.pipeThrough(new TextDecoderStream()).getReader()
      let buffer = ''
      try {
        for (;;) {
          const { value, done } = await reader.read()
          if (done) break
          buffer += value
          for (let end = buffer.indexOf('\n\n'); end >= 0; end = buffer.indexOf('\n\n')) {
            const message = parseMessage(buffer.slice(0, end))
            buffer = buffer.slice(end + 2)
            if (!message) continue
            const number = Number(message.id ?? NaN)
            // A stream opens with a message without a name: the number of the last event before it.
            if (message.name === undefined) {
              if (Number.isFinite(number)) sink.opened(number)
              continue
            }
            const text = message.data.join('\n')
            let data: unknown = null
            try {
              data = text === '' ? null : JSON.parse(text)
            } catch {
              data = text
            }
            sink.event(message.name, data, number)
          }
        }
      } catch {
        // The connection ended under the reader; it is opened again below.
      }
    } else {
      await response.body?.cancel().catch(() => {})
    }
    sink.broken()
    setTimeout(connect, STREAM_RETRY_MS)
  }
  void connect()
}

function browserTransport(token: string): Transport {
  return {
    async invoke(name, args) {
      let response: Response
      try {
        response = await fetch('/invoke', {
          method: 'POST',
          headers: { 'Content-Type': 'application/json', Authorization: `Bearer ${token}` },
          body: JSON.stringify({ name, args }),
        })
      } catch {
        throw new Error('Tomelin is not running')
      }
      try {
        return (await response.json()) as HostReply
      } catch {
        throw new Error(response.ok ? 'The host did not answer' : `The host refused the call (${response.status})`)
      }
    },
    listen(sink) {
      readEvents(token, sink)
    },
    dataUrl(relativePath) {
      return `/data/${encodePath(relativePath)}?token=${encodeURIComponent(token)}`
    },
    resourceUrl(address) {
      // An <img> cannot send the token as a header; it goes in the address, as for data files.
      return `${address}${address.includes('?') ? '&' : '?'}token=${encodeURIComponent(token)}`
    },
    upload(file, query, onSent) {
      const xhr = new XMLHttpRequest()
      const done = new Promise<string>((resolve, reject) => {
        xhr.open('POST', `/upload?${new URLSearchParams(query).toString().replace(/\+/g, '%20')}`)
        xhr.setRequestHeader('Authorization', `Bearer ${token}`)
        xhr.setRequestHeader('Content-Type', 'application/octet-stream')
        xhr.upload.onprogress = (e) => onSent(e.loaded)
        xhr.onload = () => {
          let reply: HostReply | null = null
          try {
            reply = JSON.parse(xhr.responseText) as HostReply
          } catch {
            reply = null
          }
          if (!reply) {
            reject(new Error(xhr.status === 200 ? 'The host did not answer' : `The host refused the file (${xhr.status})`))
            return
          }
          try {
            resolve((unwrap(reply) as { path: string }).path)
          } catch (e) {
            reject(e)
          }
        }
        xhr.onerror = () => reject(new Error('Tomelin is not running'))
        xhr.onabort = () => reject(new UploadStopped())
        xhr.send(file)
      })
      return { done, abort: () => xhr.abort() }
    },
  }
}

/** The reader stopped a file on its way to the program. */
export class UploadStopped extends Error {
  constructor() {
    super('Stopped')
  }
}

const listeners = new Map<string, Set<Listener>>()
const order = new EventOrder()
let transport: Transport | null = null

const sink: EventSink = {
  event(name, data, number) {
    for (const listener of [...(listeners.get(name) ?? [])]) {
      try {
        listener(data)
      } catch (e) {
        console.error(e)
      }
    }
    if (Number.isFinite(number)) order.event(number)
  },
  opened: (lastBefore) => order.opened(lastBefore),
  broken: () => order.broken(),
  closed: () => order.closed(),
}

function current(): Transport {
  if (transport) return transport
  const handler = window.webkit?.messageHandlers?.tomelin
  transport = handler ? desktopTransport(handler) : browserTransport(browserToken())
  transport.listen(sink)
  return transport
}

/** Runs a host command or service operation; a failure rejects with the host's error text as message. */
export async function invokeHost<T = unknown>(name: string, args: Record<string, unknown> = {}): Promise<T> {
  const reply = await current().invoke(name, args)
  // The reports of this command's own writes reach the listeners first.
  const reached = order.reached(reply?.lastEvent)
  if (reached) await reached
  return unwrap(reply) as T
}

/** Listens to one host event; the answer unsubscribes. */
export function onHostEvent(name: string, listener: Listener): () => void {
  let set = listeners.get(name)
  if (!set) listeners.set(name, (set = new Set()))
  set.add(listener)
  current()
  return () => {
    set.delete(listener)
  }
}

/** The address of a file under the application data folder, for <img>, fetch and the book engines. */
export function dataUrl(relativePath: string): string {
  return current().dataUrl(relativePath)
}

/** The loadable address of a host address from a core answer, such as a book's `coverUrl`. */
export function resourceUrl(address: string): string {
  return current().resourceUrl(address)
}

/** Whether the page runs in a web browser (`tomelin-cli serve`) rather than in the desktop window. */
export function isBrowserMode(): boolean {
  return current().upload !== undefined
}

/**
 * Browser mode: sends a chosen or dropped file to the program, which stages a copy in its data folder
 * under uploads/<batch>/<folder>/<name> for `library.import`. `onSent` follows the bytes sent.
 */
export function uploadFile(file: Blob, name: string, batch: string, folder: string, onSent: (bytes: number) => void): Upload {
  const t = current()
  if (!t.upload) throw new Error('Files are only sent to the program in browser mode')
  const query: Record<string, string> = { batch, name }
  if (folder) query.folder = folder
  return t.upload(file, query, onSent)
}

/** Connects to the host: in the desktop window this tells the host to start sending its events. */
export function startHost(): void {
  current()
}

/** The text of a failure, as the host worded it. */
export function errorText(e: unknown): string {
  return e instanceof Error ? e.message : String(e)
}
