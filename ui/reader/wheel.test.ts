import { describe, expect, it } from 'vitest'
import { PULL_RESET_MS, WheelPull, wheelTurn } from './wheel'

describe('wheel turns', () => {
  it('turns once for a slow continuous gesture with events 100 ms apart', () => {
    let lastEvent = -1e9
    let lastTurn = -1e9
    let turns = 0
    for (let t = 0; t <= 2000; t += 100) {
      const turn = wheelTurn(0, 40, t, lastEvent, lastTurn)
      lastEvent = t
      if (turn) {
        turns++
        lastTurn = t
      }
    }
    expect(turns).toBe(1)
  })

  it('follows the larger axis and ignores tiny deltas', () => {
    expect(wheelTurn(-30, 5, 1000, 0, 0)).toBe(-1)
    expect(wheelTurn(0, 1.5, 1000, 0, 0)).toBe(0)
    expect(wheelTurn(0, 10, 1000, 0, 800)).toBe(0) // within 250 ms of the last turn
  })
})

describe('WheelPull', () => {
  it('turns after 400 px at the edge, but not within 400 ms of arriving there', () => {
    const pull = new WheelPull()
    pull.scrolled(true, 1000)
    expect(pull.push(1, 300, 1200)).toBe(0) // just arrived: counts nothing
    expect(pull.push(1, 300, 1500)).toBe(0.75)
    expect(pull.push(-1, 100, 1550)).toBe(0.25) // direction change restarts
    expect(pull.push(-1, 300, 1600)).toBe('turn')
    expect(pull.amount).toBe(0)
    expect(PULL_RESET_MS).toBe(700)
  })
})
