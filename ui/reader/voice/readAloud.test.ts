import { describe, expect, it, vi } from 'vitest'

vi.mock('../../bridge/host', () => ({ invokeHost: vi.fn(), errorText: (e: unknown) => String(e) }))

const { spokenWordAt, wordEnds } = await import('./readAloud')

const clip = (duration: number, words?: { start: number; end: number }[]) => ({
  samples: new Float32Array(0),
  sampleRate: 24000,
  duration,
  words,
})

describe('word timing within a clip', () => {
  it('takes the engine’s word ends, sharing them between joined words and carrying them over dropped marks', () => {
    // "F B I agents *" was spoken as "FBI agents".
    const chunk = { start: 0, end: 5, text: 'FBI agents', spoken: [0, 0, 0, 1, -1] }
    const ends = wordEnds(['F', 'B', 'I', 'agents', '*'], chunk, clip(2, [{ start: 0, end: 0.6 }, { start: 0.6, end: 1.4 }]))
    expect(ends).toEqual([0.6, 0.6, 0.6, 1.4, 1.4])
    expect(spokenWordAt(ends, 0)).toBe(0)
    expect(spokenWordAt(ends, 0.7)).toBe(3)
    expect(spokenWordAt(ends, 1.9)).toBe(4)
  })

  it('spreads the words by weight over a clip without word timings', () => {
    // Weights: "Hi," 2 + 2 + 2.5 = 6.5; "there." 2 + 5 + 4 = 11; usable time 1.73 s after 0.12 s.
    const chunk = { start: 0, end: 2, text: 'Hi, there.', spoken: [0, 1] }
    const ends = wordEnds(['Hi,', 'there.'], chunk, clip(2))
    expect(ends[0]).toBeCloseTo(0.12 + (6.5 / 17.5) * 1.73, 6)
    expect(ends[1]).toBeCloseTo(0.12 + 1.73, 6)
    // A clip shorter than its margins still gets 0.05 s of usable time.
    expect(wordEnds(['a'], { start: 0, end: 1, text: 'a', spoken: [0] }, clip(0.1))[0]).toBeCloseTo(0.17, 6)
  })
})
