// The three reading aids of the reader page (the pacer, RSVP and read-aloud) bound to the open book: the
// words on screen, the light, page turns and the tracker. Only one aid runs at a time: the one just
// switched on stays and the others stop.
import { useCallback, useEffect, useMemo, useRef, useState } from 'react'
import { invokeHost } from '../../bridge/host'
import { isWindowActive } from '../../shell/windowActivity'
import type { PickHow, ReaderController } from '../ReaderController'
import type { TextPoint } from '../words'
import { Pacer, type PaceHost, Rsvp } from './paceAids'
import { pageWords, showPacer } from './pageWords'
import { ReadAloud } from './readAloud'
import type { VoiceInfo } from './voiceEngine'

export type AidKind = 'pacer' | 'rsvp' | 'listen'

export interface ReadingAidsOptions {
  controller: () => ReaderController | null
  atEnd: () => boolean
  onWord: () => void
}

export interface ReadingAids {
  pacer: Pacer
  rsvp: Rsvp
  listen: ReadAloud
  voices: VoiceInfo[]
  picking: AidKind | null
  // Bumped on every change of any aid, so the components around it draw again.
  version: number
  only(kind: AidKind): void
  pacerKey(): void
  listenKey(): void
  pick(kind: AidKind): void
  cancelPick(): void
  // A word picked in the book (Alt+click starts the pacer); true when an aid took it.
  pickWord(point: TextPoint, how: PickHow): boolean
  startAt(kind: AidKind, point: TextPoint): void
  screenChanged(): void
}

function bookLanguage(c: ReaderController | null): string {
  const language = c?.fbBook?.metadata?.language
  const first = Array.isArray(language) ? language[0] : language
  return typeof first === 'string' ? first : ''
}

export function useReadingAids({ controller, atEnd, onWord }: ReadingAidsOptions): ReadingAids {
  const [version, setVersion] = useState(0)
  const [voices, setVoices] = useState<VoiceInfo[]>([])
  const [picking, setPicking] = useState<AidKind | null>(null)
  const opts = useRef({ controller, atEnd, onWord })
  opts.current = { controller, atEnd, onWord }

  const aids = useMemo(() => {
    const host: PaceHost = {
      pacerWords: () => pageWords(opts.current.controller()),
      showPacer: (range) => showPacer(opts.current.controller(), range),
      next: () => void opts.current.controller()?.next(),
      atEnd: () => opts.current.atEnd(),
      onScreenRead: () => void invokeHost('tracker.markRead').catch(() => {}),
      onWord: () => opts.current.onWord(),
      windowActive: isWindowActive,
    }
    return { pacer: new Pacer(host), rsvp: new Rsvp(host), listen: new ReadAloud(host) }
  }, [])

  useEffect(() => {
    const bump = () => setVersion((v) => v + 1)
    const offs = [aids.pacer.onChange(bump), aids.rsvp.onChange(bump), aids.listen.onChange(bump)]
    void aids.pacer.loadSettings()
    void aids.rsvp.loadSettings()
    return () => {
      offs.forEach((off) => off())
      aids.pacer.destroy()
      aids.rsvp.destroy()
      aids.listen.destroy()
    }
  }, [aids])

  // The voice list, with a voice of the book's language first when espeak-ng speaks it.
  const language = bookLanguage(controller())
  useEffect(() => {
    let live = true
    invokeHost<VoiceInfo[]>('voice.voices', { language })
      .then(async (list) => {
        if (!live) return
        setVoices(list)
        aids.listen.voiceIds = list.filter((v) => !v.id.startsWith('lang:')).map((v) => v.id)
        await aids.listen.loadSettings()
        const own = list.find((v) => v.id.startsWith('lang:'))
        if (own && live) aids.listen.bookVoice = own.id
        setVersion((v) => v + 1)
      })
      .catch(() => console.error('Could not list the voices'))
    return () => {
      live = false
    }
  }, [aids, language])

  const only = useCallback(
    (kind: AidKind) => {
      if (kind !== 'pacer' && aids.pacer.status !== 'off') aids.pacer.stop()
      if (kind !== 'rsvp' && aids.rsvp.status !== 'off') aids.rsvp.close()
      if (kind !== 'listen' && aids.listen.status !== 'off') aids.listen.stop()
    },
    [aids],
  )

  const cancelPick = useCallback(() => {
    opts.current.controller()?.setPickMode(false)
    setPicking(null)
  }, [])

  const startAt = useCallback(
    (kind: AidKind, point: TextPoint) => {
      only(kind)
      if (kind === 'pacer') aids.pacer.startAt(point)
      else if (kind === 'rsvp') aids.rsvp.startAt(point)
      else aids.listen.startAt(point)
    },
    [aids, only],
  )

  return {
    ...aids,
    voices,
    picking,
    version,
    only,
    pacerKey: () => {
      if (aids.pacer.status === 'off') only('pacer')
      aids.pacer.toggle()
    },
    listenKey: () => {
      const s = aids.listen.status
      if (s === 'off' || s === 'ended' || s === 'error') only('listen')
      aids.listen.toggle()
    },
    pick: (kind) => {
      opts.current.controller()?.setPickMode(true)
      setPicking(kind)
    },
    cancelPick,
    pickWord: (point, how) => {
      if (how === 'alt') {
        startAt('pacer', point)
        return true
      }
      if (!picking) return false
      const kind = picking
      cancelPick()
      startAt(kind, point)
      return true
    },
    startAt,
    screenChanged: () => {
      aids.pacer.screenChanged()
      aids.rsvp.screenChanged()
      aids.listen.screenChanged()
    },
  }
}
