// The reader's Daroru Vuv settings in the reader's settings panel: the switch, a preset to start from, and
// the learning settings for all books or for this book alone. The core checks and stores every value.
import { useState } from 'react'
import { errorText, invokeHost } from '../../bridge/host'
import type { RetainConfig, RetainState } from './retain'

interface Props {
  bookId: string
  state: RetainState | null
  onChanged: () => void
}

const GROUPS = ['Remember', 'Understand', 'Reflect', 'Light touch']

export function RetainSettings({ bookId, state, onChanged }: Props) {
  const [failure, setFailure] = useState('')
  const [ownScope, setOwnScope] = useState<boolean | null>(null)
  if (!state) return null
  const own = ownScope ?? state.own !== null
  const config = own ? (state.own ?? state.shared) : state.shared

  const run = (p: Promise<unknown>, log: string) => {
    setFailure('')
    p.then(onChanged).catch((e) => {
      console.error(log, errorText(e))
      setFailure(errorText(e))
    })
  }
  const save = (change: Partial<RetainConfig> | null) =>
    run(
      invokeHost('retain.saveConfig', { ...(own ? { bookId } : {}), config: change === null ? null : { ...config, ...change } }),
      'Daroru Vuv could not save',
    )
  const toggleKind = (id: string, on: boolean) => {
    const kinds = on ? [...config.kinds, id] : config.kinds.filter((k) => k !== id)
    if (kinds.length) save({ kinds })
  }

  return (
    <section className="reader-settings-section retain-settings" aria-label="Daroru Vuv">
      <h3>🧠 Daroru Vuv</h3>
      <label className="retain-switch">
        <input
          type="checkbox"
          checked={state.on}
          onChange={(e) => run(invokeHost('retain.setOn', { on: e.target.checked }), 'Could not save the Daroru Vuv switch')}
        />
        Ask me about what I just read
      </label>
      {state.on && (
        <>
          <label>
            Settings for
            <select
              value={own ? 'book' : 'all'}
              onChange={(e) => {
                const book = e.target.value === 'book'
                setOwnScope(book)
                if (!book && state.own) run(invokeHost('retain.saveConfig', { bookId, config: null }), 'Daroru Vuv could not save')
              }}
            >
              <option value="all">All books</option>
              <option value="book">This book</option>
            </select>
          </label>
          <label>
            Preset
            <select
              value=""
              onChange={(e) => {
                const preset = state.presets.find((p) => p.id === e.target.value)
                if (preset) save(preset.config)
              }}
            >
              <option value="">Choose…</option>
              {state.presets.map((p) => (
                <option key={p.id} value={p.id} title={p.description}>
                  {p.name}
                </option>
              ))}
            </select>
          </label>
          {GROUPS.map((g) => (
            <fieldset key={g} className="retain-kinds">
              <legend>{g}</legend>
              {state.kinds
                .filter((k) => k.group === g)
                .map((k) => (
                  <label key={k.id} title={k.description}>
                    <input type="checkbox" checked={config.kinds.includes(k.id)} onChange={(e) => toggleKind(k.id, e.target.checked)} />
                    {k.icon} {k.label}
                  </label>
                ))}
            </fieldset>
          ))}
          <label>
            Mix
            <select value={config.mix} onChange={(e) => save({ mix: e.target.value as RetainConfig['mix'] })}>
              <option value="rotate">Take turns</option>
              <option value="random">Random</option>
              <option value="favourites">Favourites more often</option>
            </select>
          </label>
          <label>
            When
            <select value={config.when} onChange={(e) => save({ when: e.target.value as RetainConfig['when'] })}>
              <option value="every-page">After every page</option>
              <option value="every-n">Every few pages</option>
              <option value="chapter-end">At the end of a chapter</option>
            </select>
          </label>
          {config.when === 'every-n' && (
            <label>
              Pages between
              <input type="number" min={2} max={20} value={config.everyN} onChange={(e) => save({ everyN: Number(e.target.value) })} />
            </label>
          )}
          <label>
            Questions
            <input type="number" min={1} max={5} value={config.count} onChange={(e) => save({ count: Number(e.target.value) })} />
          </label>
          <label>
            Difficulty
            <select value={config.difficulty} onChange={(e) => save({ difficulty: e.target.value as RetainConfig['difficulty'] })}>
              <option value="easy">Easy</option>
              <option value="medium">Medium</option>
              <option value="hard">Hard</option>
            </select>
          </label>
          <label>
            Strictness
            <select value={config.strictness} onChange={(e) => save({ strictness: e.target.value as RetainConfig['strictness'] })}>
              <option value="skippable">Skippable</option>
              <option value="must-pass">Must pass</option>
            </select>
          </label>
          {(['hints', 'reviewDeck', 'showPassage'] as const).map((field) => (
            <label key={field} className="retain-switch">
              <input type="checkbox" checked={config[field]} onChange={(e) => save({ [field]: e.target.checked })} />
              {field === 'hints' ? 'Hints' : field === 'reviewDeck' ? 'Review deck' : 'Show the passage'}
            </label>
          ))}
        </>
      )}
      {failure && <p role="alert">{failure}</p>}
    </section>
  )
}
