// The program's one voice engine. It talks to the core's offline voice (espeak-ng) as to a speech worker:
// "init" and "synth" go out over the bridge, and "ready", "audio" and "error" come back, answered by id.
import { errorText, invokeHost } from '../../bridge/host'

export interface WordTime {
  start: number // seconds into the clip
  end: number
}

export interface Clip {
  samples: Float32Array // mono, -1..1
  sampleRate: number
  duration: number // seconds
  rate?: number // playback rate, when the clip is to be played faster than spoken
  words?: WordTime[] // one per word of the spoken text, from the engine's word events
}

export type VoiceStatus =
  | { state: 'idle' }
  | { state: 'downloading'; fraction: number }
  | { state: 'ready'; device: 'gpu' | 'cpu' }
  | { state: 'error'; message: string }

export interface VoiceInfo {
  id: string
  name: string
  accent: string
  gender: string
  grade: string
  note: string
}

type FromWorker =
  | { type: 'progress'; file: string; loaded: number; total: number }
  | { type: 'ready'; device: 'gpu' | 'cpu' }
  | { type: 'notice'; message: string }
  | { type: 'audio'; id: number; samples: Float32Array; sampleRate: number; words?: WordTime[] }
  | { type: 'error'; id?: number; message?: string }

type ToWorker = { type: 'init' } | { type: 'synth'; id: number; text: string; voice: string; speed: number }

export interface VoiceWorker {
  postMessage(message: ToWorker): void
  onmessage: ((message: FromWorker) => void) | null
}

export const SILENCE: Clip = { samples: new Float32Array(7200), sampleRate: 24000, duration: 0.3 }

function samplesOf(pcm: string): Float32Array {
  const text = atob(pcm)
  const bytes = new Uint8Array(text.length)
  for (let i = 0; i < text.length; i++) bytes[i] = text.charCodeAt(i)
  const view = new DataView(bytes.buffer)
  const out = new Float32Array(bytes.length >> 1)
  for (let i = 0; i < out.length; i++) out[i] = view.getInt16(2 * i, true) / 32768
  return out
}

/** The core's voice behind the worker messages. */
export function bridgeWorker(): VoiceWorker {
  const worker: VoiceWorker = {
    onmessage: null,
    postMessage(message) {
      const answer = (m: FromWorker) => worker.onmessage?.(m)
      if (message.type === 'init') {
        invokeHost<{ device: 'cpu' }>('voice.init')
          .then((r) => answer({ type: 'ready', device: r?.device ?? 'cpu' }))
          .catch((e) => answer({ type: 'error', message: errorText(e) }))
        return
      }
      const { id, text, voice, speed } = message
      invokeHost<{ sampleRate: number; pcm: string; words: { start: number; end: number }[] }>('voice.synth', {
        id,
        text,
        voice,
        speed,
      })
        .then((r) =>
          answer({
            type: 'audio',
            id,
            samples: samplesOf(r.pcm),
            sampleRate: r.sampleRate,
            words: r.words.map((w) => ({ start: w.start / 1000, end: w.end / 1000 })),
          }),
        )
        .catch((e) => answer({ type: 'error', id, message: errorText(e) }))
    },
  }
  return worker
}

export class VoiceEngine {
  private state: VoiceStatus = { state: 'idle' }
  private worker: VoiceWorker | null = null
  private nextId = 1
  private waiting = new Map<number, { resolve: (c: Clip) => void; reject: (e: Error) => void }>()
  private files = new Map<string, { loaded: number; total: number }>()
  private listeners = new Set<(s: VoiceStatus) => void>()

  constructor(private readonly makeWorker: () => VoiceWorker = bridgeWorker) {}

  get status(): VoiceStatus {
    return this.state
  }

  onStatus(listener: (s: VoiceStatus) => void): () => void {
    this.listeners.add(listener)
    return () => this.listeners.delete(listener)
  }

  private set(s: VoiceStatus) {
    this.state = s
    for (const l of [...this.listeners]) l(s)
  }

  private ensureWorker(): VoiceWorker | null {
    if (this.worker) return this.worker
    try {
      this.worker = this.makeWorker()
      this.worker.onmessage = (m) => this.receive(m)
    } catch (e) {
      this.set({ state: 'error', message: errorText(e) || 'The voice could not be started' })
      return null
    }
    return this.worker
  }

  private receive(m: FromWorker) {
    switch (m.type) {
      case 'progress': {
        this.files.set(m.file, { loaded: m.loaded, total: m.total })
        if (this.state.state === 'ready') return
        let loaded = 0
        let total = 0
        for (const f of this.files.values()) {
          loaded += f.loaded
          total += f.total
        }
        this.set({ state: 'downloading', fraction: total ? loaded / total : 0 })
        return
      }
      case 'ready':
        this.set({ state: 'ready', device: m.device })
        return
      case 'notice':
        console.info(m.message)
        return
      case 'audio': {
        const w = this.waiting.get(m.id)
        this.waiting.delete(m.id)
        const duration = m.samples.length / m.sampleRate
        w?.resolve({ samples: m.samples, sampleRate: m.sampleRate, duration, words: m.words })
        return
      }
      case 'error':
        if (m.id !== undefined) {
          const w = this.waiting.get(m.id)
          this.waiting.delete(m.id)
          w?.reject(new Error(m.message || 'The voice failed'))
        } else this.set({ state: 'error', message: m.message || 'The voice could not be loaded' })
    }
  }

  warmUp() {
    if (this.state.state !== 'idle' && this.state.state !== 'error') return
    const worker = this.ensureWorker()
    if (!worker) return
    this.set({ state: 'downloading', fraction: 0 })
    worker.postMessage({ type: 'init' })
  }

  synthesize(text: string, voice: string, speed: number): Promise<Clip> {
    this.warmUp()
    const worker = this.ensureWorker()
    if (!worker) return Promise.reject(new Error(this.state.state === 'error' ? this.state.message : 'The voice failed'))
    const id = this.nextId++
    return new Promise<Clip>((resolve, reject) => {
      this.waiting.set(id, { resolve, reject })
      worker.postMessage({ type: 'synth', id, text, voice, speed })
    })
  }
}

export const voiceEngine = new VoiceEngine()

/** What the voice list says about the engine: it is built in and works offline. */
export function engineStateLine(s: VoiceStatus): string {
  switch (s.state) {
    case 'idle':
      return 'The voices are built in and work offline; nothing needs downloading.'
    case 'downloading':
      return 'Getting the voices ready…'
    case 'ready':
      return 'Voices ready on the processor, offline.'
    case 'error':
      return `The voices could not be loaded: ${s.message}`
  }
}
