import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'

const saved: { key: string; value: string }[] = []
vi.mock('../../bridge/host', () => ({
  invokeHost: vi.fn(async (name: string, args: { key: string; value: string }) => {
    if (name === 'settings.put') saved.push(args)
    return null
  }),
}))

const { Pacer, Rsvp } = await import('./paceAids')
type Host = import('./paceAids').PaceHost

function fakePage(texts: string[]) {
  return texts.map((text) => ({ text, range: { startContainer: { isConnected: true } } as unknown as Range }))
}

function makeHost(pages: string[][]) {
  let page = 0
  const lit: (string | null)[] = []
  const events: string[] = []
  let active = true
  const host: Host & { page: () => number; setActive: (on: boolean) => void } = {
    pacerWords: () => fakePage(pages[page] ?? []),
    showPacer: (range) => lit.push(range ? (pages[page].find((_, i) => fakePage(pages[page])[i]) ?? '') : null),
    next: () => {
      page++
      events.push('next')
    },
    atEnd: () => page === pages.length - 1,
    onScreenRead: () => events.push('read'),
    onWord: () => events.push('word'),
    windowActive: () => active,
    onAidedPage: (kind, wpm, reached) => events.push(`${kind} ${wpm}${reached ? ' reached' : ''}`),
    page: () => page,
    setActive: (on) => (active = on),
  }
  return { host, lit, events }
}

beforeEach(() => {
  vi.useFakeTimers()
  saved.length = 0
})
afterEach(() => vi.useRealTimers())

describe('pacer', () => {
  it('lights each word for its delay and waits at the end of the page', () => {
    const { host, events } = makeHost([['One', 'two.', 'three']])
    const pacer = new Pacer(host)
    pacer.change({ wpm: 300 })
    pacer.start()
    expect(pacer.status).toBe('running')
    expect(pacer.index).toBe(1)
    vi.advanceTimersByTime(199)
    expect(pacer.index).toBe(1)
    vi.advanceTimersByTime(1)
    expect(pacer.index).toBe(2)
    vi.advanceTimersByTime(360)
    expect(pacer.index).toBe(3)
    vi.advanceTimersByTime(200)
    expect(pacer.status).toBe('waiting')
    expect(events.filter((e) => e === 'word')).toHaveLength(3)
    expect(events).toContain('pacer 300')
  })

  it('pausing shows the same word again on resume, and freezes while the window is inactive', () => {
    const { host } = makeHost([['a', 'b', 'c', 'd']])
    const pacer = new Pacer(host)
    pacer.change({ wpm: 600 })
    pacer.start()
    vi.advanceTimersByTime(100)
    expect(pacer.index).toBe(2)
    pacer.pause()
    expect(pacer.index).toBe(1)
    vi.advanceTimersByTime(5000)
    expect(pacer.index).toBe(1)
    pacer.toggle()
    expect(pacer.index).toBe(2)
    host.setActive(false)
    vi.advanceTimersByTime(5000)
    expect(pacer.index).toBe(2)
    host.setActive(true)
    vi.advanceTimersByTime(400)
    expect(pacer.index).toBeGreaterThan(2)
  })

  it('trains up to the target over finished pages and restarts 350 ms after a page change', () => {
    const { host, events } = makeHost([['a'], ['b'], ['c']])
    const pacer = new Pacer(host)
    pacer.change({ wpm: 330, training: true, step: 20, target: 350 })
    pacer.start()
    vi.advanceTimersByTime(1000)
    expect(pacer.status).toBe('waiting')
    expect(pacer.settings.wpm).toBe(350)
    expect(events).toContain('pacer 330 reached')
    host.next()
    pacer.screenChanged()
    const words = () => events.filter((e) => e === 'word').length
    vi.advanceTimersByTime(349)
    expect(words()).toBe(1)
    vi.advanceTimersByTime(1)
    expect(words()).toBe(2)
    vi.advanceTimersByTime(1000)
    expect(pacer.settings.wpm).toBe(350)
    expect(JSON.parse(saved[saved.length - 1].value).wpm).toBe(350)
  })
})

describe('RSVP', () => {
  it('turns pages by itself, counts each finished page and ends at the end of the book', () => {
    const { host, events } = makeHost([['a', 'b'], ['c']])
    const rsvp = new Rsvp(host)
    rsvp.change({ wpm: 600 })
    rsvp.start()
    expect(rsvp.word).toBe('a')
    vi.advanceTimersByTime(200)
    expect(events.slice(-3)).toEqual(['read', 'rsvp 600', 'next'])
    expect(host.page()).toBe(1)
    rsvp.screenChanged()
    vi.advanceTimersByTime(350)
    expect(rsvp.word).toBe('c')
    vi.advanceTimersByTime(100)
    expect(rsvp.status).toBe('ended')
    expect(events.filter((e) => e === 'read')).toHaveLength(2)
  })

  it('skips ten words back from the word on screen while paused', () => {
    const words = Array.from({ length: 30 }, (_, i) => `w${i}`)
    const { host } = makeHost([words])
    const rsvp = new Rsvp(host)
    rsvp.change({ wpm: 600 })
    rsvp.start()
    vi.advanceTimersByTime(100 * 14)
    expect(rsvp.word).toBe('w14')
    rsvp.pause()
    expect(rsvp.word).toBe('w14')
    rsvp.jump(-10)
    expect(rsvp.word).toBe('w4')
    rsvp.jump(-10)
    expect(rsvp.word).toBe('w0')
    rsvp.start()
    expect(rsvp.word).toBe('w0')
    rsvp.jump(100)
    expect(rsvp.word).toBe('w29')
  })
})
