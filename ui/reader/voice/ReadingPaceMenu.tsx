// The reading pace menu of the top bar: the pacer, RSVP and Listen (read aloud) tabs with their controls.
import { useEffect, useRef, useState } from 'react'
import { MAX_SPEED, MIN_SPEED, SPEED_STEP } from './listenSettings'
import { MAX_WPM, MIN_WPM, type PaceSettings, STEPS } from './paceSettings'
import type { ReadingAids } from './useReadingAids'
import { engineStateLine } from './voiceEngine'

type Tab = 'pacer' | 'rsvp' | 'listen'

function SpeedBlock({ settings, onChange }: { settings: PaceSettings; onChange: (p: Partial<PaceSettings>) => void }) {
  return (
    <div className="pace-speed">
      <label>
        Speed{' '}
        <span>
          {settings.wpm} words per minute
        </span>
        <input
          type="range"
          aria-label="Words per minute"
          min={MIN_WPM}
          max={MAX_WPM}
          step={10}
          value={settings.wpm}
          onChange={(e) => onChange({ wpm: Number(e.target.value) })}
        />
      </label>
      <label className="pace-switch">
        <input type="checkbox" role="switch" checked={settings.training} onChange={(e) => onChange({ training: e.target.checked })} />
        Training mode
      </label>
      <p className="reader-note">The speed goes up a little after every page you finish, until it reaches your target.</p>
      <label>
        Target speed <span>{settings.target} wpm</span>
        <input
          type="range"
          aria-label="Target words per minute"
          min={MIN_WPM}
          max={MAX_WPM}
          step={10}
          value={settings.target}
          onChange={(e) => onChange({ target: Number(e.target.value) })}
        />
      </label>
      <div className="pace-steps">
        Faster by{' '}
        {STEPS.map((s) => (
          <button key={s} type="button" aria-pressed={settings.step === s} onClick={() => onChange({ step: s })}>
            {s}
          </button>
        ))}{' '}
        wpm per page
      </div>
      {settings.training && settings.wpm >= settings.target && (
        <p className="pace-reached">✓ Target reached. Raise it to keep training.</p>
      )}
    </div>
  )
}

function ChooseWhere({ onPick }: { onPick: () => void }) {
  return (
    <>
      <button type="button" onClick={onPick}>
        <span aria-hidden="true">🎯</span> Choose where to start
      </button>
      <p className="reader-note">Then click a word on the page. You can also Alt+click a word, or right-click it.</p>
    </>
  )
}

export function ReadingPaceMenu({ aids }: { aids: ReadingAids }) {
  const [open, setOpen] = useState(false)
  const [tab, setTab] = useState<Tab>('pacer')
  const box = useRef<HTMLDivElement>(null)
  const { pacer, rsvp, listen } = aids

  useEffect(() => {
    if (!open) return
    const away = (e: PointerEvent) => {
      if (box.current && !box.current.contains(e.target as Node)) setOpen(false)
    }
    window.addEventListener('pointerdown', away, true)
    return () => window.removeEventListener('pointerdown', away, true)
  }, [open])

  useEffect(() => {
    if (open && tab === 'listen') listen.warmUp()
  }, [open, tab, listen])

  const listening = listen.status !== 'off'
  const active = listening || rsvp.status !== 'off' || pacer.status !== 'off'
  const label = listening ? 'Listen' : rsvp.status !== 'off' ? 'RSVP' : pacer.status !== 'off' ? `${pacer.settings.wpm} wpm` : 'Pace'
  const listenActive = listen.active
  const voice = listen.voice

  return (
    <div className="pace-menu" ref={box} data-own-keys="">
      <button
        type="button"
        className={active ? 'pace-active' : undefined}
        aria-label="Reading pace: pacer, RSVP and read aloud"
        title="Pacer (a highlight moving word by word), RSVP (one word at a time) and Listen (read aloud). Keys for the pacer and read aloud:"
        data-keys="P L"
        aria-expanded={open}
        onClick={() => setOpen((o) => !o)}
      >
        {label}
      </button>
      {open && (
        <div className="pace-popover" role="dialog" aria-label="Reading pace">
          <div className="pace-tabs" role="tablist">
            {(
              [
                ['pacer', ' Pacer'],
                ['rsvp', ' RSVP'],
                ['listen', ' Listen'],
              ] as const
            ).map(([id, text]) => (
              <button key={id} type="button" role="tab" aria-selected={tab === id} onClick={() => setTab(id)}>
                {text}
              </button>
            ))}
            <button type="button" className="pace-close" aria-label="Close" onClick={() => setOpen(false)}>
              ✕
            </button>
          </div>
          {tab === 'pacer' && (
            <div className="pace-tab">
              <p>
                {pacer.status === 'waiting'
                  ? 'End of the page. Turn the page and it carries on from the top.'
                  : 'A highlight moves through the page word by word at your speed. It stops at the end of each page until you turn it.'}
                {' Press '}
                <kbd>P</kbd>
                {' to pause or resume.'}
              </p>
              <div className="pace-actions">
                {pacer.status === 'running' ? (
                  <button type="button" onClick={() => pacer.pause()}>
                    {' Pause'}
                  </button>
                ) : (
                  <button
                    type="button"
                    onClick={() => {
                      aids.only('pacer')
                      pacer.start()
                    }}
                  >
                    {pacer.status === 'paused' ? 'Resume' : pacer.status === 'waiting' ? 'Start this page again' : 'Start'}
                  </button>
                )}
                {pacer.status !== 'off' && (
                  <button type="button" onClick={() => pacer.stop()}>
                    Stop
                  </button>
                )}
              </div>
              <ChooseWhere
                onPick={() => {
                  setOpen(false)
                  aids.pick('pacer')
                }}
              />
              <SpeedBlock settings={pacer.settings} onChange={(p) => pacer.change(p)} />
            </div>
          )}
          {tab === 'rsvp' && (
            <div className="pace-tab">
              <p>
                Words appear one at a time in one spot, lined up on a red focus letter, so your eyes stay still. Pages
                turn by themselves, and a page counts toward your goal once all its words were shown. Daroru Vuv
                quizzes still appear.
              </p>
              <div className="pace-actions">
                {rsvp.status === 'off' ? (
                  <button
                    type="button"
                    onClick={() => {
                      aids.only('rsvp')
                      rsvp.start()
                      setOpen(false)
                    }}
                  >
                    {' Start RSVP'}
                  </button>
                ) : (
                  <button type="button" onClick={() => rsvp.close()}>
                    {' Close RSVP'}
                  </button>
                )}
              </div>
              <ChooseWhere
                onPick={() => {
                  setOpen(false)
                  aids.pick('rsvp')
                }}
              />
              <SpeedBlock settings={rsvp.settings} onChange={(p) => rsvp.change(p)} />
            </div>
          )}
          {tab === 'listen' && (
            <div className="pace-tab">
              <p>
                A natural AI voice reads the page aloud, each word lit up as it is spoken. Pages turn by themselves and
                count toward your goal once read to the end. Press <kbd>L</kbd> to pause or resume.
              </p>
              <div className="pace-actions">
                {listenActive ? (
                  <>
                    <button type="button" onClick={() => listen.toggle()}>
                      {listen.status === 'waiting' ? 'Read this page again' : listen.status === 'paused' ? 'Resume' : 'Pause'}
                    </button>
                    <button type="button" onClick={() => listen.stop()}>
                      Stop
                    </button>
                  </>
                ) : (
                  <button
                    type="button"
                    onClick={() => {
                      aids.only('listen')
                      listen.start()
                    }}
                  >
                    <span aria-hidden="true">🔊</span> Read this page aloud
                  </button>
                )}
                <button
                  type="button"
                  onClick={() => {
                    setOpen(false)
                    aids.pick('listen')
                  }}
                >
                  <span aria-hidden="true">🎯</span> Start from a word
                </button>
              </div>
              <label className="pace-switch">
                <input
                  type="checkbox"
                  role="switch"
                  checked={listen.settings.autoTurn}
                  onChange={(e) => listen.change({ autoTurn: e.target.checked })}
                />
                Turn pages automatically
              </label>
              <p className="reader-note">
                {listen.settings.autoTurn
                  ? 'At the end of a page it turns the page and keeps reading.'
                  : 'At the end of a page it stops and waits until you turn the page.'}
              </p>
              {listen.status === 'waiting' && <p>End of the page. Turn the page and reading carries on.</p>}
              <label>
                Speed <span>{listen.settings.speed.toFixed(2)}×</span>
                <input
                  type="range"
                  aria-label="Reading speed"
                  min={MIN_SPEED}
                  max={MAX_SPEED}
                  step={SPEED_STEP}
                  value={listen.settings.speed}
                  onChange={(e) => listen.change({ speed: Number(e.target.value) })}
                />
              </label>
              <div className="pace-voices" role="listbox" aria-label="Voice">
                Voice
                {aids.voices.map((v) => (
                  <div
                    key={v.id}
                    role="option"
                    aria-selected={v.id === voice}
                    className="pace-voice"
                    onClick={() => listen.change({ voice: v.id }, v.id.startsWith('lang:'))}
                  >
                    <span className="pace-voice-name">{v.name}</span>
                    <span className="pace-voice-info">
                      {v.gender} · {v.accent}
                      {v.note ? ` · ${v.note}` : ''}
                    </span>
                    <span className="pace-grade" title="Quality grade of this voice">
                      {v.grade}
                    </span>
                    <button
                      type="button"
                      title={`Hear ${v.name}`}
                      aria-label={`Preview ${v.name}`}
                      onClick={(e) => {
                        e.stopPropagation()
                        void listen.preview(v.id)
                      }}
                    >
                      ▶
                    </button>
                  </div>
                ))}
              </div>
              <p className="reader-note">{engineStateLine(listen.voiceStatus)}</p>
              {listen.error && <p className="form-error">{listen.error}</p>}
            </div>
          )}
        </div>
      )}
    </div>
  )
}
