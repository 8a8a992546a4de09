// The soft tick when pages count toward today's goal, and its setting `page_sound` ("0" = off, anything
// else or nothing = on).
import { invokeHost } from '../bridge/host'

let context: AudioContext | null = null

/** A sine tone rising from 1046.5 Hz to 1568 Hz over 0.08 s, fading in over 0.01 s and out by 0.25 s. */
export function playPageTick(): void {
  try {
    const Ctx = window.AudioContext ?? (window as unknown as { webkitAudioContext?: typeof AudioContext }).webkitAudioContext
    if (!Ctx) return
    context ??= new Ctx()
    const ctx = context
    if (ctx.state === 'suspended') ctx.resume().catch(() => {})
    const t = ctx.currentTime
    const osc = ctx.createOscillator()
    const gain = ctx.createGain()
    osc.type = 'sine'
    osc.frequency.setValueAtTime(1046.5, t)
    osc.frequency.exponentialRampToValueAtTime(1568, t + 0.08)
    gain.gain.setValueAtTime(0.0001, t)
    gain.gain.exponentialRampToValueAtTime(0.06, t + 0.01)
    gain.gain.exponentialRampToValueAtTime(0.0001, t + 0.25)
    osc.connect(gain)
    gain.connect(ctx.destination)
    osc.start(t)
    osc.stop(t + 0.3)
  } catch {
    // A page that cannot play sound simply stays quiet.
  }
}

export function getPageSound(): Promise<boolean> {
  return invokeHost<boolean>('settings.getBool', { key: 'page_sound' })
}

export function setPageSound(on: boolean): Promise<unknown> {
  return invokeHost('settings.putBool', { key: 'page_sound', on })
}
