// The rustle of paper at a page turn: the file is fetched when the user interface starts, decoded once
// the first turn creates the audio context, and played at gain 0.8. It never fails visibly. Between sounds
// the context is suspended: a running one keeps the browser's audio threads mixing silence, a share of
// every frame of the curl that goes on after the rustle and of every moment of reading after it.

const SOUND_URL = '/sounds/page-turn.mp3'
const GAIN = 0.8

let bytes: Promise<ArrayBuffer> | null = null
let buffer: Promise<AudioBuffer> | null = null
let context: AudioContext | null = null
// Sounds started and not yet ended.
let sounding = 0

function fetchSound(): Promise<ArrayBuffer> {
  bytes ??= fetch(SOUND_URL).then((r) => {
    if (!r.ok) throw new Error(`HTTP ${r.status}`)
    return r.arrayBuffer()
  })
  // A failed load is tried again at the next play.
  bytes.catch(() => (bytes = null))
  return bytes
}

/** Starts loading the sound so that the first turn does not wait for it. */
export function preloadPageTurnSound(): void {
  fetchSound().catch(() => {})
}

function decoded(ctx: AudioContext): Promise<AudioBuffer> {
  if (!buffer) {
    const loading = fetchSound().then((b) => ctx.decodeAudioData(b.slice(0)))
    buffer = loading
    loading.catch((e) => {
      if (buffer === loading) buffer = null
      console.error('Could not load the page turn sound', e)
    })
  }
  return buffer
}

export function playPageTurnSound(): void {
  void (async () => {
    try {
      context ??= new AudioContext()
      const ctx = context
      const sound = await decoded(ctx)
      await ctx.resume()
      const gain = ctx.createGain()
      gain.gain.value = GAIN
      gain.connect(ctx.destination)
      const source = ctx.createBufferSource()
      source.buffer = sound
      source.connect(gain)
      source.onended = () => {
        if (--sounding === 0) ctx.suspend().catch(() => {})
      }
      source.start()
      sounding++
    } catch {
      // A sound that cannot play only costs the sound.
    }
  })()
}
