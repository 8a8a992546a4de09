// Whether the reader is looking: the page is visible and the host window has the focus. Every timer that
// counts time only while the reader looks (tracker, focus and study timers, pacer, quiz) asks this.
import { invokeHost, onHostEvent } from '../bridge/host'

type Listener = () => void

const listeners = new Set<Listener>()
let started = false
// Null until the host reported the window's focus; the page's own focus stands in until then.
let hostFocused: boolean | null = null

function notify() {
  for (const listener of [...listeners]) listener()
}

function focusedFrom(data: unknown): boolean | null {
  if (typeof data === 'boolean') return data
  if (data && typeof data === 'object' && typeof (data as { focused?: unknown }).focused === 'boolean') {
    return (data as { focused: boolean }).focused
  }
  return null
}

function start() {
  if (started) return
  started = true
  invokeHost('plugin:window|is_focused')
    .then((focused) => {
      if (focused === true && hostFocused === null) {
        hostFocused = true
        notify()
      }
    })
    .catch(() => {})
  try {
    onHostEvent('window-focus', (data) => {
      const focused = focusedFrom(data)
      if (focused === null) return
      hostFocused = focused
      notify()
    })
  } catch {
    // Without host events the page's focus decides.
  }
  document.addEventListener('visibilitychange', notify)
  window.addEventListener('focus', () => {
    // A page that has the focus lives in a focused window.
    if (hostFocused === false) hostFocused = true
    notify()
  })
  window.addEventListener('blur', notify)
}

export function isWindowActive(): boolean {
  start()
  if (document.visibilityState === 'hidden') return false
  if (hostFocused !== null) return hostFocused || document.hasFocus()
  return document.hasFocus()
}

export function onWindowActivityChange(listener: Listener): () => void {
  start()
  listeners.add(listener)
  return () => {
    listeners.delete(listener)
  }
}
