// Read-aloud on the reader page: the page's words cut into chunks by the core, each chunk spoken by the
// voice engine and played while its words light up one by one; at the end of the page it turns the page
// and goes on, or waits. Every start, stop and page change starts a new generation, and work of an older
// one is dropped when it arrives.
import { errorText, invokeHost } from '../../bridge/host'
import type { TextPoint } from '../words'
import { ClipPlayer, prepareAudio } from './clipPlayer'
import {
  DEFAULT_LISTEN,
  LISTEN_SETTINGS_KEY,
  type ListenSettings,
  normaliseListen,
  readListenSettings,
  speedSplit,
} from './listenSettings'
import { type PageWord, type PageWordsHost, wordAtPoint } from './pageWords'
import { StatusSource } from './statusSource'
import { type Clip, SILENCE, type VoiceEngine, type VoiceStatus, voiceEngine } from './voiceEngine'

export type ReadAloudStatus = 'off' | 'preparing' | 'playing' | 'paused' | 'waiting' | 'ended' | 'error'

export interface Chunk {
  start: number
  end: number
  text: string
  spoken: number[]
}

export type ReadAloudHost = PageWordsHost

export const PREVIEW_TEXT = 'Hello! This is how I sound reading your book. Shall we begin?'
const RETRY_MS = 300
const RETRIES = 10
const RESTART_MS = 350
const LIGHT_MS = 40
const AHEAD = 2

/** The end of each chunk word in seconds: from the engine's word timings when it gave them, else spread by
 * weight over the clip. */
export function wordEnds(words: string[], chunk: Chunk, clip: Clip): number[] {
  const timed = clip.words
  if (timed?.length) {
    const ends: number[] = []
    let last = 0
    for (let k = 0; k < words.length; k++) {
      const t = timed[chunk.spoken[k] ?? -1]
      last = t ? Math.max(last, t.end) : last
      ends.push(last)
    }
    return ends
  }
  const weight = (w: string) => {
    const bare = w.replace(/["'”’)\]]+$/u, '')
    const n = (w.match(/[\p{L}\p{N}]/gu) ?? []).length
    const sentence = /[.!?]$/u.test(bare) && !/(\.\.\.|…)$/u.test(bare)
    const pause = /(\.\.\.|…|[,;:—–])$/u.test(bare)
    return 2 + n + (sentence ? 4 : pause ? 2.5 : 0)
  }
  const weights = words.map(weight)
  const total = weights.reduce((a, b) => a + b, 0) || 1
  const usable = Math.max(0.05, clip.duration - 0.12 - 0.15)
  let sum = 0
  return weights.map((w) => {
    sum += w
    return 0.12 + (sum / total) * usable
  })
}

export function spokenWordAt(ends: number[], position: number): number {
  const i = ends.findIndex((e) => e > position)
  return i < 0 ? ends.length - 1 : i
}

export class ReadAloud extends StatusSource<ReadAloudStatus> {
  settings: ListenSettings = { ...DEFAULT_LISTEN }
  voiceStatus: VoiceStatus
  error = ''
  // The voice used for this book when not the saved one: a voice of the book's language, or one chosen
  // for this book only.
  bookVoice: string | null = null
  voiceIds: string[] = []

  private words: PageWord[] = []
  private chunks: Chunk[] = []
  private prepared = new Map<number, Promise<Clip>>()
  private current = 0
  private generation = 0
  private resumeChunk: number | null = null
  private restartOnResume = false
  private held = false
  private lightTimer: ReturnType<typeof setInterval> | null = null
  private retryTimer: ReturnType<typeof setTimeout> | null = null
  private player = new ClipPlayer()
  private previewPlayer = new ClipPlayer()
  private unsubscribe: () => void

  constructor(
    private readonly host: ReadAloudHost,
    private readonly engine: VoiceEngine = voiceEngine,
  ) {
    super('off')
    this.voiceStatus = engine.status
    this.unsubscribe = engine.onStatus((s) => {
      this.voiceStatus = s
      this.changed()
    })
  }

  get voice(): string {
    return this.bookVoice ?? this.settings.voice
  }

  async loadSettings(): Promise<void> {
    try {
      const text = await invokeHost<string | null>('settings.get', { key: LISTEN_SETTINGS_KEY })
      this.settings = readListenSettings(text, this.voiceIds.length ? this.voiceIds : [this.settings.voice])
      this.changed()
    } catch {
      // the defaults stay
    }
  }

  get active(): boolean {
    return this.status !== 'off' && this.status !== 'ended' && this.status !== 'error'
  }

  private clearTimers() {
    if (this.lightTimer) clearInterval(this.lightTimer)
    if (this.retryTimer) clearTimeout(this.retryTimer)
    this.lightTimer = null
    this.retryTimer = null
  }

  // --- reading a page ------------------------------------------------------------------------------

  private async startReading(point?: TextPoint, tries = 0) {
    const generation = ++this.generation
    this.prepared.clear()
    this.resumeChunk = null
    this.clearTimers()
    this.words = this.host.pacerWords()
    if (!this.words.length) {
      if (tries < RETRIES) {
        this.retryTimer = setTimeout(() => {
          if (generation === this.generation) void this.startReading(point, tries + 1)
        }, RETRY_MS)
        return
      }
      if (this.host.atEnd()) this.setStatus('ended')
      else this.host.next()
      return
    }
    const from = point ? wordAtPoint(this.words, point) : 0
    this.setStatus('preparing')
    let chunks: Chunk[]
    try {
      chunks = await invokeHost<Chunk[]>('voice.chunks', { words: this.words.map((w) => w.text), from })
    } catch (e) {
      if (generation !== this.generation) return
      this.fail(errorText(e))
      return
    }
    if (generation !== this.generation) return
    this.chunks = chunks
    void this.playChunk(0, generation)
  }

  private clipFor(i: number): Promise<Clip> {
    let clip = this.prepared.get(i)
    if (!clip) {
      const chunk = this.chunks[i]
      const { voiceSpeed, rate } = speedSplit(this.settings.speed)
      clip = chunk.text
        ? this.engine.synthesize(chunk.text, this.voice, voiceSpeed).then((c) => ({ ...c, rate }))
        : Promise.resolve({ ...SILENCE, rate })
      clip.catch(() => {})
      this.prepared.set(i, clip)
    }
    return clip
  }

  private async playChunk(i: number, generation: number) {
    if (i >= this.chunks.length) return this.pageDone()
    this.current = i
    const wanted = this.clipFor(i)
    for (let k = i + 1; k <= i + AHEAD && k < this.chunks.length; k++) this.clipFor(k)
    let clip: Clip
    try {
      clip = await wanted
    } catch (e) {
      if (generation === this.generation) this.fail(errorText(e))
      return
    }
    if (generation !== this.generation) return
    if (this.status === 'paused' || this.held) {
      this.resumeChunk = i
      return
    }
    this.prepared.delete(i)
    this.setStatus('playing')
    const chunk = this.chunks[i]
    const words = this.words.slice(chunk.start, chunk.end)
    const ends = wordEnds(
      words.map((w) => w.text),
      chunk,
      clip,
    )
    let lit = -1
    const light = () => {
      if (generation !== this.generation || !words.length) return
      const k = spokenWordAt(ends, this.player.position())
      if (k === lit) return
      lit = k
      this.host.showPacer(words[k].range)
      this.host.onWord()
    }
    if (this.lightTimer) clearInterval(this.lightTimer)
    this.lightTimer = setInterval(light, LIGHT_MS)
    const playing = this.player.play(clip)
    light()
    const ended = await playing
    if (ended && generation === this.generation) void this.playChunk(i + 1, generation)
  }

  private pageDone() {
    this.clearTimers()
    this.host.showPacer(null)
    this.host.onScreenRead()
    if (this.host.atEnd()) this.setStatus('ended')
    else if (this.settings.autoTurn) this.host.next()
    else this.setStatus('waiting')
  }

  private fail(message: string) {
    this.error = message
    this.clearTimers()
    this.host.showPacer(null)
    this.setStatus('error')
  }

  // --- controls ------------------------------------------------------------------------------------

  start() {
    this.error = ''
    this.engine.warmUp()
    this.previewPlayer.stop()
    if (this.status === 'paused') {
      this.setStatus('playing')
      if (this.restartOnResume) {
        this.restartOnResume = false
        void this.startReading()
      } else if (this.resumeChunk !== null) {
        const i = this.resumeChunk
        this.resumeChunk = null
        void this.playChunk(i, this.generation)
      } else this.player.resume()
      return
    }
    this.player.stop()
    void this.startReading()
  }

  pause() {
    if (this.status !== 'playing' && this.status !== 'preparing') return
    this.player.pause()
    this.setStatus('paused')
  }

  toggle() {
    if (this.status === 'playing' || this.status === 'preparing') this.pause()
    else this.start()
  }

  stop() {
    this.generation++
    this.clearTimers()
    this.player.stop()
    this.prepared.clear()
    this.resumeChunk = null
    this.restartOnResume = false
    this.host.showPacer(null)
    this.setStatus('off')
  }

  startAt(point: TextPoint) {
    this.error = ''
    this.engine.warmUp()
    this.player.stop()
    this.restartOnResume = false
    void this.startReading(point)
  }

  screenChanged() {
    if (this.status === 'off' || this.status === 'error') return
    this.generation++
    const generation = this.generation
    this.clearTimers()
    this.player.stop()
    this.prepared.clear()
    this.host.showPacer(null)
    if (this.status === 'paused') {
      this.restartOnResume = true
      this.resumeChunk = null
      return
    }
    this.setStatus('preparing')
    this.retryTimer = setTimeout(() => {
      if (generation === this.generation) void this.startReading()
    }, RESTART_MS)
  }

  hold(on: boolean) {
    this.held = on
    if (on) {
      this.player.pause()
      return
    }
    if (this.status !== 'playing' && this.status !== 'preparing') return
    if (this.resumeChunk !== null) {
      const i = this.resumeChunk
      this.resumeChunk = null
      void this.playChunk(i, this.generation)
    } else this.player.resume()
  }

  change(partial: Partial<ListenSettings>, forThisBookOnly = false) {
    if (forThisBookOnly && partial.voice) {
      this.bookVoice = partial.voice
      partial = { ...partial, voice: this.settings.voice }
    } else if (partial.voice) this.bookVoice = null
    this.settings = normaliseListen({ ...this.settings, ...partial }, this.voiceIds.length ? this.voiceIds : [this.settings.voice])
    invokeHost('settings.put', { key: LISTEN_SETTINGS_KEY, value: JSON.stringify(this.settings) }).catch(() => {})
    // The change applies from the next chunk on.
    for (const i of [...this.prepared.keys()]) if (i > this.current) this.prepared.delete(i)
    this.changed()
  }

  async preview(voice: string) {
    try {
      const { voiceSpeed, rate } = speedSplit(this.settings.speed)
      const clip = await this.engine.synthesize(PREVIEW_TEXT, voice, voiceSpeed)
      await this.previewPlayer.play({ ...clip, rate })
    } catch (e) {
      this.error = errorText(e)
      this.changed()
    }
  }

  warmUp() {
    this.engine.warmUp()
    prepareAudio()
  }

  destroy() {
    this.stop()
    this.previewPlayer.stop()
    this.unsubscribe()
    this.forgetListeners()
  }
}
