// The program's short tunes (the celebration fanfare, the focus timer's chime): one audio context for
// them, and notes played one after another, each swelling quickly and fading out.

let audio: AudioContext | null = null

/** The tunes' audio context, created once and resumed; null where the page cannot make sound. */
export function toneContext(): AudioContext | null {
  try {
    audio ??= new AudioContext()
    if (audio.state === 'suspended') void audio.resume()
    return audio
  } catch {
    return null
  }
}

export interface Tune {
  wave: OscillatorType
  notes: number[] // Hz, in order
  gap: number // seconds from one note's start to the next
  peak: number // gain reached `rise` seconds into a note
  rise: number
  fade: number // seconds from a note's start to its end of fading
  length: number // seconds from a note's start to its stop
}

/** Plays the tune on `ctx`; a tune that cannot play is silent. */
export function playTune(ctx: AudioContext, { wave, notes, gap, peak, rise, fade, length }: Tune): void {
  try {
    notes.forEach((freq, i) => {
      const start = ctx.currentTime + i * gap
      const osc = ctx.createOscillator()
      const gain = ctx.createGain()
      osc.type = wave
      osc.frequency.value = freq
      gain.gain.setValueAtTime(0.0001, start)
      gain.gain.exponentialRampToValueAtTime(peak, start + rise)
      gain.gain.exponentialRampToValueAtTime(0.0001, start + fade)
      osc.connect(gain).connect(ctx.destination)
      osc.start(start)
      osc.stop(start + length)
    })
  } catch {
    // Silent.
  }
}
