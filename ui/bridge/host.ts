// The one path from the user interface to the host: `invokeHost` for commands and services, `onHostEvent`
// for what the core reports. Two transports, chosen once at start: WebKit's message handler in the desktop
// window, HTTP and server-sent events in browser mode (`tomelin-cli serve`).

type Listener = (data: unknown) => void

interface Transport {
  invoke(name: string, args: Record<string, unknown>): Promise<unknown>
  // Starts event delivery; `deliver` is called for every event, in order.
  listen(deliver: (name: string, data: unknown) => void): void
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
}

interface WebKitHandler {
  postMessage(message: string): Promise<unknown>
}

declare global {
  interface Window {
    webkit?: { messageHandlers?: { tomelin?: WebKitHandler } }
    __tomelinHostEvent?: (name: string, data: unknown) => void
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

function desktopTransport(handler: WebKitHandler): Transport {
  return {
    async invoke(name, args) {
      let text: unknown
      try {
        text = await handler.postMessage(JSON.stringify({ name, args }))
      } catch (e) {
        throw new Error(e instanceof Error ? e.message : String(e))
      }
      return unwrap(typeof text === 'string' ? JSON.parse(text) : (text as HostReply))
    },
    listen(deliver) {
      // The host queues events until the page says it is ready; the receiver must exist before that.
      window.__tomelinHostEvent = (name, data) => deliver(name, data)
      handler.postMessage(JSON.stringify({ name: 'host.ready', args: {} })).catch(() => {
        console.error('Could not start host events')
      })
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
      let reply: HostReply
      try {
        reply = await response.json()
      } catch {
        throw new Error(response.ok ? 'The host did not answer' : `The host refused the call (${response.status})`)
      }
      return unwrap(reply)
    },
    listen(deliver) {
      const source = new EventSource(`/events?token=${encodeURIComponent(token)}`)
      const seen = new Set<string>()
      // Server-sent events arrive per name; a name is listened to once somebody subscribes to it.
      subscribeName = (name) => {
        if (seen.has(name)) return
        seen.add(name)
        source.addEventListener(name, (e) => {
          const text = (e as MessageEvent).data
          let data: unknown = null
          try {
            data = text === '' || text === undefined ? null : JSON.parse(text)
          } catch {
            data = text
          }
          deliver(name, data)
        })
      }
      for (const name of listeners.keys()) subscribeName(name)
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
let subscribeName: (name: string) => void = () => {}
let transport: Transport | null = null

function deliver(name: string, data: unknown) {
  for (const listener of [...(listeners.get(name) ?? [])]) {
    try {
      listener(data)
    } catch (e) {
      console.error(e)
    }
  }
}

function current(): Transport {
  if (transport) return transport
  const handler = window.webkit?.messageHandlers?.tomelin
  transport = handler ? desktopTransport(handler) : browserTransport(browserToken())
  transport.listen(deliver)
  return transport
}

/** Runs a host command or service operation; a failure rejects with the host's error text as message. */
export function invokeHost<T = unknown>(name: string, args: Record<string, unknown> = {}): Promise<T> {
  return current().invoke(name, args) as Promise<T>
}

/** Listens to one host event; the answer unsubscribes. */
export function onHostEvent(name: string, listener: Listener): () => void {
  let set = listeners.get(name)
  if (!set) listeners.set(name, (set = new Set()))
  set.add(listener)
  current()
  subscribeName(name)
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
