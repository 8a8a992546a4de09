// Read-aloud settings (settings key `listen_settings`): the voice, the speed and whether pages turn by
// themselves, and how a speed is split between the voice and faster playback.

export interface ListenSettings {
  voice: string
  speed: number
  autoTurn: boolean
}

export const LISTEN_SETTINGS_KEY = 'listen_settings'
export const DEFAULT_VOICE = 'af_heart'
export const DEFAULT_LISTEN: ListenSettings = { voice: DEFAULT_VOICE, speed: 1, autoTurn: true }
export const MIN_SPEED = 0.7
export const MAX_SPEED = 2
export const SPEED_STEP = 0.05
// The voice speaks up to this speed itself; beyond it the clip is played faster with its pitch kept.
export const MAX_VOICE_SPEED = 1.25

/** Settings from stored JSON: an unknown voice becomes the default, a speed that is not a number 1 and any
 * other is clamped to 0.7..2; autoTurn is on unless it is exactly false. */
export function readListenSettings(text: string | null | undefined, voiceIds: readonly string[]): ListenSettings {
  let value: unknown
  try {
    value = text ? JSON.parse(text) : null
  } catch {
    return { ...DEFAULT_LISTEN }
  }
  if (!value || typeof value !== 'object') return { ...DEFAULT_LISTEN }
  return normaliseListen(value as Partial<ListenSettings>, voiceIds)
}

export function normaliseListen(value: Partial<ListenSettings>, voiceIds: readonly string[]): ListenSettings {
  const voice = typeof value.voice === 'string' && voiceIds.includes(value.voice) ? value.voice : DEFAULT_VOICE
  const speed =
    typeof value.speed === 'number' && Number.isFinite(value.speed)
      ? Math.min(MAX_SPEED, Math.max(MIN_SPEED, value.speed))
      : 1
  return { voice, speed, autoTurn: value.autoTurn !== false }
}

/** The speed asked of the voice and the playback rate that makes up the rest. */
export function speedSplit(speed: number): { voiceSpeed: number; rate: number } {
  const voiceSpeed = Math.min(speed, MAX_VOICE_SPEED)
  return { voiceSpeed, rate: speed / voiceSpeed }
}
