import { describe, expect, it } from 'vitest'
import { focusIndex, readPaceSettings, trainedSpeed, wordDelay } from './paceSettings'
import { readListenSettings, speedSplit } from './listenSettings'
import { wavBytes } from './wav'

describe('word delay', () => {
  it.each([
    ['the', 300, 200],
    ['end.', 300, 360],
    ['extraordinarily', 300, 270],
    ['magnificence.', 200, 600],
    ['said,', 300, 260],
    ['“Stop!”', 300, 360],
    ['and…', 300, 360],
    ['well—', 300, 260],
    ['word', 0, 60000],
  ])('%s at %d wpm waits %d ms', (word, wpm, ms) => expect(wordDelay(word, wpm)).toBe(ms))
})

describe('pace settings', () => {
  it.each([
    ['{"wpm":257}', { wpm: 260, training: false, step: 10, target: 350 }],
    ['{"wpm":40,"step":15,"target":2000,"training":"yes"}', { wpm: 60, training: false, step: 10, target: 1000 }],
    ['{"wpm":null,"step":20,"training":true,"target":""}', { wpm: 200, training: true, step: 20, target: 350 }],
    ['{"wpm":"abc","step":5}', { wpm: 200, training: false, step: 5, target: 350 }],
    ['not json', { wpm: 200, training: false, step: 10, target: 350 }],
    [null, { wpm: 200, training: false, step: 10, target: 350 }],
  ])('pacer %s', (text, settings) => expect(readPaceSettings('pacer', text)).toEqual(settings))

  it('RSVP has its own defaults', () =>
    expect(readPaceSettings('rsvp', null)).toEqual({ wpm: 300, training: false, step: 10, target: 500 }))

  it('training climbs by its step to the target and stays there', () => {
    const s = { wpm: 340, training: true, step: 20, target: 350 }
    expect(trainedSpeed(s)).toEqual({ wpm: 350, reached: true })
    expect(trainedSpeed({ ...s, wpm: 350 })).toEqual({ wpm: 350, reached: false })
    expect(trainedSpeed({ ...s, wpm: 300 })).toEqual({ wpm: 320, reached: false })
    expect(trainedSpeed({ ...s, training: false })).toEqual({ wpm: 340, reached: false })
  })
})

describe('focus letter', () => {
  it.each([
    ['a', 0],
    ['word', 1],
    ['“hello,”', 2],
    ['reading', 2],
    ['wonderfully', 3],
    ['extraordinarily', 4],
    ['…', 0],
    ['𝒜𝒷𝒸', 1],
  ])('%s at %d', (word, at) => expect(focusIndex(word)).toBe(at))
})

describe('read-aloud settings', () => {
  const ids = ['af_heart', 'bm_george']
  it.each([
    ['{"voice":"bm_george","speed":1.5,"autoTurn":false}', { voice: 'bm_george', speed: 1.5, autoTurn: false }],
    ['{"voice":"nobody","speed":"fast","autoTurn":0}', { voice: 'af_heart', speed: 1, autoTurn: true }],
    ['{"speed":9}', { voice: 'af_heart', speed: 2, autoTurn: true }],
    ['{"speed":0.1}', { voice: 'af_heart', speed: 0.7, autoTurn: true }],
    ['{', { voice: 'af_heart', speed: 1, autoTurn: true }],
  ])('%s', (text, settings) => expect(readListenSettings(text, ids)).toEqual(settings))

  it('speeds above 1.25 are reached by faster playback', () => {
    expect(speedSplit(1.5)).toEqual({ voiceSpeed: 1.25, rate: 1.2 })
    expect(speedSplit(0.8)).toEqual({ voiceSpeed: 0.8, rate: 1 })
  })
})

describe('WAV file', () => {
  it('writes a RIFF header and clamped 16-bit samples', () => {
    const bytes = wavBytes(new Float32Array([0, 1, -1, 2, -0.5]), 24000)
    const view = new DataView(bytes)
    const text = (at: number) => String.fromCharCode(...new Uint8Array(bytes, at, 4))
    expect([text(0), text(8), text(12), text(36)]).toEqual(['RIFF', 'WAVE', 'fmt ', 'data'])
    expect(view.getUint32(4, true)).toBe(36 + 10)
    expect(view.getUint32(24, true)).toBe(24000)
    expect(view.getUint32(28, true)).toBe(48000)
    expect(view.getUint32(40, true)).toBe(10)
    expect([0, 1, 2, 3, 4].map((i) => view.getInt16(44 + 2 * i, true))).toEqual([0, 32767, -32768, 32767, -16384])
  })
})
