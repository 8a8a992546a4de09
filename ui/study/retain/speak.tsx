// Reading the program's own study texts aloud with the reader's voice: the elements marked `data-speak`
// with a group name are read in document order, one chunk at a time, through the same voice engine and
// player as the book. One page-wide reading at a time; starting another stops the one before.
import { useEffect, useState } from 'react'
import { errorText, invokeHost } from '../../bridge/host'
import { ClipPlayer, prepareAudio } from '../../reader/voice/clipPlayer'
import { DEFAULT_LISTEN, LISTEN_SETTINGS_KEY, readListenSettings, speedSplit } from '../../reader/voice/listenSettings'
import type { Chunk } from '../../reader/voice/readAloud'
import { SILENCE, voiceEngine } from '../../reader/voice/voiceEngine'

const SKIPPED = 'button, select, textarea, input, [aria-hidden="true"], [data-speak-skip]'
const BLOCKS = new Set(['P', 'LI', 'DIV', 'LEGEND', 'LABEL', 'DT', 'DD', 'H1', 'H2', 'H3', 'H4', 'FIELDSET', 'ASIDE', 'OL', 'UL', 'DL', 'SECTION', 'BUTTON'])
const ENDED = /[.!?…:;]["'”’)\]»]*$/

/** The words of the given elements as read aloud: attribute texts for controls, a period after blocks. */
export function speakWords(elements: Element[]): string[] {
  const words: string[] = []
  const addText = (text: string | null) => {
    for (const w of (text ?? '').split(/\s+/)) if (w) words.push(w)
  }
  const stop = () => {
    if (words.length && !ENDED.test(words[words.length - 1])) words[words.length - 1] += '.'
  }
  const walk = (el: Element, given: boolean) => {
    if (!given && el.matches(SKIPPED)) {
      addText(el.getAttribute('data-speak-as'))
      return
    }
    addText(el.getAttribute('data-speak-before'))
    for (const child of Array.from(el.childNodes)) {
      if (child.nodeType === Node.TEXT_NODE) addText(child.textContent)
      else if (child.nodeType === Node.ELEMENT_NODE) walk(child as Element, false)
    }
    if (given || BLOCKS.has(el.tagName) || el.hasAttribute('data-speak-after')) stop()
    addText(el.getAttribute('data-speak-after'))
  }
  for (const el of elements) walk(el, true)
  return words
}

// The voice list lives with the reader's read-aloud; the stored choice is trusted here as it was made there.
function storedVoice(text: string): string {
  try {
    const v = (JSON.parse(text) as { voice?: unknown })?.voice
    return typeof v === 'string' ? v : DEFAULT_LISTEN.voice
  } catch {
    return DEFAULT_LISTEN.voice
  }
}

type Listener = () => void
let current: { key: symbol; state: 'preparing' | 'playing' } | null = null
let generation = 0
const player = new ClipPlayer()
const listeners = new Set<Listener>()
const changed = () => listeners.forEach((l) => l())

export function stopSpeaking(): void {
  generation++
  player.stop()
  current = null
  changed()
}

/** Reads the group's elements aloud; `key` names the button that asked, for its own state. */
export async function speakGroup(group: string, key: symbol): Promise<void> {
  stopSpeaking()
  const mine = ++generation
  const elements = Array.from(document.querySelectorAll(`[data-speak="${CSS.escape(group)}"]`))
  const words = speakWords(elements)
  if (!words.length) return
  prepareAudio()
  current = { key, state: 'preparing' }
  changed()
  try {
    const text = await invokeHost<string | null>('settings.get', { key: LISTEN_SETTINGS_KEY }).catch(() => null)
    const settings = text ? readListenSettings(text, [storedVoice(text)]) : DEFAULT_LISTEN
    const { voiceSpeed, rate } = speedSplit(settings.speed)
    const chunks = await invokeHost<Chunk[]>('voice.chunks', { words, from: 0 })
    const clip = (c: Chunk) =>
      c.text ? voiceEngine.synthesize(c.text, settings.voice, voiceSpeed).then((x) => ({ ...x, rate })) : Promise.resolve({ ...SILENCE, rate })
    let next = chunks.length ? clip(chunks[0]) : null
    for (let i = 0; i < chunks.length && next; i++) {
      const now = await next
      if (mine !== generation) return
      next = i + 1 < chunks.length ? clip(chunks[i + 1]) : null // prepared while this one plays
      next?.catch(() => {})
      current = { key, state: 'playing' }
      changed()
      if (!(await player.play(now)) || mine !== generation) return
    }
  } catch (e) {
    if (mine === generation) console.error('Could not read that aloud', errorText(e))
  }
  if (mine === generation) {
    current = null
    changed()
  }
}

/** "🔊" reads the group, "⏹" stops its own reading ("…" while it gets ready). */
/** With `readAtOnce` the group is read as soon as the button is shown. */
export function SpeakButton({ group, label = 'Read aloud', readAtOnce = false }: { group: string; label?: string; readAtOnce?: boolean }) {
  const [key] = useState(() => Symbol(group))
  const [, redraw] = useState(0)
  useEffect(() => {
    const listener = () => redraw((n) => n + 1)
    listeners.add(listener)
    if (readAtOnce) void speakGroup(group, key)
    return () => {
      listeners.delete(listener)
      if (current?.key === key) stopSpeaking()
    }
    // the first showing only
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [key])
  const mine = current?.key === key ? current.state : null
  return (
    <button
      type="button"
      className="speak-button"
      aria-label={mine ? 'Stop reading aloud' : label}
      title={mine ? 'Stop reading aloud' : label}
      onClick={(e) => {
        e.stopPropagation()
        if (mine) stopSpeaking()
        else void speakGroup(group, key)
      }}
    >
      {mine === 'preparing' ? '…' : mine === 'playing' ? '⏹' : '🔊'}
    </button>
  )
}
