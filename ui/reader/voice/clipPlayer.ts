// Plays one clip at a time: through an audio context at its own speed, or through an audio element fed a
// WAV file when it is to be played faster (the element keeps the pitch). Where the page cannot make sound
// (no audio device, or sound not allowed yet) the clip runs silently on a timer, so reading along goes on.
import type { Clip } from './voiceEngine'
import { wavBytes } from './wav'

type Mode =
  | { kind: 'context'; source: AudioBufferSourceNode; startedAt: number }
  | { kind: 'element'; audio: HTMLAudioElement; url: string }
  | { kind: 'timer'; started: number; offset: number; timer: ReturnType<typeof setTimeout> | null; rate: number; length: number }

let sharedContext: AudioContext | null = null

/** Creates the audio context ahead of the first clip (it starts suspended until the reader presses play). */
export function prepareAudio(): void {
  audioContext()
}

function audioContext(): AudioContext | null {
  try {
    sharedContext ??= new AudioContext()
    return sharedContext
  } catch {
    return null
  }
}

async function running(ctx: AudioContext): Promise<boolean> {
  if (ctx.state === 'running') return true
  await Promise.race([ctx.resume().catch(() => {}), new Promise((r) => setTimeout(r, 150))])
  return (ctx.state as AudioContextState) === 'running'
}

export class ClipPlayer {
  private mode: Mode | null = null
  private finish: ((ended: boolean) => void) | null = null
  private paused = false

  /** Plays `clip`; answers true when it played to its end, false when it was stopped first. */
  async play(clip: Clip): Promise<boolean> {
    this.stop()
    this.paused = false
    const ended = new Promise<boolean>((resolve) => (this.finish = resolve))
    const done = this.finish!
    const rate = clip.rate ?? 1
    const ctx = audioContext()
    if (Math.abs(rate - 1) > 0.001) {
      const url = URL.createObjectURL(new Blob([wavBytes(clip.samples, clip.sampleRate)], { type: 'audio/wav' }))
      const audio = new Audio(url)
      audio.preservesPitch = true
      audio.playbackRate = rate
      audio.onended = () => this.end(done, true)
      this.mode = { kind: 'element', audio, url }
      try {
        await audio.play()
        return ended
      } catch {
        this.release()
      }
    } else if (ctx && (await running(ctx)) && this.finish === done) {
      const buffer = ctx.createBuffer(1, Math.max(1, clip.samples.length), clip.sampleRate)
      buffer.copyToChannel(clip.samples as Float32Array<ArrayBuffer>, 0)
      const source = ctx.createBufferSource()
      source.buffer = buffer
      source.connect(ctx.destination)
      source.onended = () => this.mode?.kind === 'context' && this.mode.source === source && this.end(done, true)
      this.mode = { kind: 'context', source, startedAt: ctx.currentTime }
      source.start()
      if (this.paused) void ctx.suspend()
      return ended
    }
    if (this.finish !== done) return ended
    this.mode = { kind: 'timer', started: performance.now(), offset: 0, timer: null, rate, length: clip.duration }
    if (!this.paused) this.runTimer(done)
    return ended
  }

  private runTimer(done: (ended: boolean) => void) {
    const m = this.mode
    if (m?.kind !== 'timer') return
    m.started = performance.now()
    m.timer = setTimeout(() => this.end(done, true), ((m.length - m.offset) / m.rate) * 1000)
  }

  private end(done: (ended: boolean) => void, ended: boolean) {
    if (this.finish !== done) return
    this.finish = null
    this.release()
    done(ended)
  }

  private release() {
    const m = this.mode
    this.mode = null
    if (!m) return
    if (m.kind === 'element') {
      m.audio.onended = null
      m.audio.pause()
      m.audio.removeAttribute('src')
      URL.revokeObjectURL(m.url)
    } else if (m.kind === 'context') {
      m.source.onended = null
      try {
        m.source.stop()
      } catch {
        // never started
      }
    } else if (m.timer) clearTimeout(m.timer)
  }

  /** Seconds into the clip playing now. */
  position(): number {
    const m = this.mode
    if (!m) return 0
    if (m.kind === 'element') return m.audio.currentTime
    if (m.kind === 'context') return Math.max(0, (sharedContext?.currentTime ?? 0) - m.startedAt)
    return m.offset + (m.timer ? ((performance.now() - m.started) / 1000) * m.rate : 0)
  }

  pause() {
    this.paused = true
    const m = this.mode
    if (m?.kind === 'element') m.audio.pause()
    if (m?.kind === 'context') void sharedContext?.suspend()
    if (m?.kind === 'timer' && m.timer) {
      m.offset = this.position()
      clearTimeout(m.timer)
      m.timer = null
    }
  }

  resume() {
    this.paused = false
    const m = this.mode
    if (m?.kind === 'element') void m.audio.play().catch(() => {})
    if (m?.kind === 'context') void sharedContext?.resume()
    if (m?.kind === 'timer' && !m.timer && this.finish) this.runTimer(this.finish)
  }

  stop() {
    const done = this.finish
    this.finish = null
    this.release()
    if (sharedContext?.state === 'suspended' && this.paused) void sharedContext.resume().catch(() => {})
    done?.(false)
  }
}
