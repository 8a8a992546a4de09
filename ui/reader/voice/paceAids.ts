// The pacer (a light moving through the page word by word) and RSVP (one word at a time in one spot):
// each has one timer, pauses longer after punctuation and long words, can start from any word, and in
// training mode gets a little faster after every finished page.
import { invokeHost } from '../../bridge/host'
import type { TextPoint } from '../words'
import {
  normalisePace,
  PACE_DEFAULTS,
  PACE_KEYS,
  PACE_SAVE_FAILED,
  type PaceKind,
  type PaceSettings,
  readPaceSettings,
  trainedSpeed,
  wordDelay,
} from './paceSettings'
import { type PageWord, type PageWordsHost, wordAtPoint } from './pageWords'
import { StatusSource } from './statusSource'

export interface PaceHost extends PageWordsHost {
  windowActive(): boolean
  // A page finished with this aid at this speed, and whether training just reached its target.
  onAidedPage?(kind: PaceKind, wpm: number, reachedTarget: boolean): void
}

const RETRY_MS = 300
const RETRIES = 10
const RESTART_MS = 350
const HOLD_POLL_MS = 400

abstract class PaceAid<S extends string> extends StatusSource<S> {
  settings: PaceSettings
  index = 0
  protected words: PageWord[] = []
  protected timer: ReturnType<typeof setTimeout> | null = null
  protected held = false

  constructor(
    protected readonly kind: PaceKind,
    protected readonly host: PaceHost,
    off: S,
  ) {
    super(off)
    this.settings = { ...PACE_DEFAULTS[kind] }
  }

  abstract start(): void

  // The word being shown stays the next one, so that going on shows it again.
  pause() {
    if (this.status !== 'running') return
    this.clearTimer()
    this.index = Math.max(0, this.index - 1)
    this.setStatus('paused' as S)
  }

  toggle() {
    if (this.status === 'running') this.pause()
    else this.start()
  }

  protected clearTimer() {
    if (this.timer) clearTimeout(this.timer)
    this.timer = null
  }

  protected schedule(ms: number, fn: () => void) {
    this.clearTimer()
    this.timer = setTimeout(() => {
      this.timer = null
      fn()
    }, ms)
  }

  async loadSettings(): Promise<void> {
    try {
      this.settings = readPaceSettings(this.kind, await invokeHost<string | null>('settings.get', { key: PACE_KEYS[this.kind] }))
      this.changed()
    } catch {
      // the defaults stay
    }
  }

  change(partial: Partial<PaceSettings>) {
    this.settings = normalisePace(this.kind, { ...this.settings, ...partial })
    invokeHost('settings.put', { key: PACE_KEYS[this.kind], value: JSON.stringify(this.settings) }).catch(() =>
      console.error(PACE_SAVE_FAILED[this.kind]),
    )
    this.changed()
  }

  protected train() {
    const used = this.settings.wpm
    const { wpm, reached } = trainedSpeed(this.settings)
    if (wpm !== used) this.change({ wpm })
    this.host.onAidedPage?.(this.kind, used, reached)
  }

  protected suspended(): boolean {
    return this.held || !this.host.windowActive()
  }

  hold(on: boolean) {
    this.held = on
  }

  destroy() {
    this.clearTimer()
    this.forgetListeners()
  }
}

export type PacerStatus = 'off' | 'running' | 'paused' | 'waiting'

export class Pacer extends PaceAid<PacerStatus> {
  constructor(host: PaceHost) {
    super('pacer', host, 'off')
  }

  private step = () => {
    if (this.status !== 'running') return
    if (this.suspended()) return this.schedule(HOLD_POLL_MS, this.step)
    if (this.index >= this.words.length) {
      this.host.showPacer(null)
      this.setStatus('waiting')
      this.train()
      return
    }
    const word = this.words[this.index++]
    this.host.showPacer(word.range)
    this.host.onWord()
    this.changed()
    this.schedule(wordDelay(word.text, this.settings.wpm), this.step)
  }

  private load(tries = 0) {
    this.words = this.host.pacerWords()
    if (!this.words.length) {
      if (tries < RETRIES) return this.schedule(RETRY_MS, () => this.status === 'running' && this.load(tries + 1))
      this.setStatus('waiting')
      return
    }
    this.index = 0
    this.setStatus('running')
    this.step()
  }

  start() {
    this.clearTimer()
    if (this.status === 'paused' && this.words[this.index]?.range.startContainer.isConnected) {
      this.setStatus('running')
      this.step()
      return
    }
    this.setStatus('running')
    this.load()
  }

  startAt(point: TextPoint) {
    const words = this.host.pacerWords()
    if (!words.length) return
    this.words = words
    this.index = wordAtPoint(words, point)
    this.setStatus('running')
    this.step()
  }

  stop() {
    this.clearTimer()
    this.words = []
    this.index = 0
    this.host.showPacer(null)
    this.setStatus('off')
  }

  screenChanged() {
    if (this.status === 'off') return
    this.clearTimer()
    this.host.showPacer(null)
    this.words = []
    if (this.status === 'paused') return
    this.setStatus('running')
    this.schedule(RESTART_MS, () => this.load())
  }
}

export type RsvpStatus = 'off' | 'running' | 'paused' | 'ended'

export class Rsvp extends PaceAid<RsvpStatus> {
  texts: string[] = []

  constructor(host: PaceHost) {
    super('rsvp', host, 'off')
  }

  /** The word on screen. */
  get word(): string {
    return this.texts[Math.max(0, Math.min(this.index - (this.status === 'running' ? 1 : 0), this.texts.length - 1))] ?? ''
  }

  /** Index of the word on screen. */
  get shown(): number {
    return Math.max(0, this.status === 'running' ? this.index - 1 : this.index)
  }

  private step = () => {
    if (this.status !== 'running') return
    if (this.suspended()) return this.schedule(HOLD_POLL_MS, this.step)
    if (this.index >= this.texts.length) {
      this.host.onScreenRead()
      this.train()
      if (this.host.atEnd()) this.setStatus('ended')
      else this.host.next()
      return
    }
    const word = this.texts[this.index++]
    this.host.onWord()
    this.changed()
    this.schedule(wordDelay(word, this.settings.wpm), this.step)
  }

  private load(tries = 0) {
    this.texts = this.host.pacerWords().map((w) => w.text)
    if (!this.texts.length) {
      if (tries < RETRIES) return this.schedule(RETRY_MS, () => this.load(tries + 1))
      if (this.host.atEnd()) this.setStatus('ended')
      else this.host.next()
      return
    }
    this.index = 0
    this.changed()
    if (this.status === 'running') this.step()
  }

  start() {
    this.clearTimer()
    const resuming = this.status === 'paused' && this.texts.length > 0
    this.setStatus('running')
    if (resuming) this.step()
    else this.load()
  }

  startAt(point: TextPoint) {
    const words = this.host.pacerWords()
    this.texts = words.map((w) => w.text)
    this.index = words.length ? wordAtPoint(words, point) : 0
    this.setStatus('running')
    this.step()
  }

  close() {
    this.clearTimer()
    this.texts = []
    this.index = 0
    this.setStatus('off')
  }

  jump(n: number) {
    if (!this.texts.length) return
    const base = this.status === 'running' ? this.index - 1 : this.index
    this.index = Math.max(0, Math.min(this.texts.length - 1, base + n))
    this.changed()
    if (this.status === 'running') {
      this.clearTimer()
      this.step()
    }
  }

  screenChanged() {
    if (this.status === 'off') return
    this.clearTimer()
    this.texts = []
    if (this.status === 'ended') this.status = 'running'
    this.changed()
    if (this.status === 'running') this.schedule(RESTART_MS, () => this.load())
  }
}
