// "🧠 Customize learning": the Daroru Vuv settings for all books or for this book alone, presets (the
// built-in ones and the reader's own), the kinds with favourites, the mix, when to ask, how much and how
// hard, and strictness. Every change is stored at once; the core checks each value.
import { useCallback, useEffect, useState } from 'react'
import { errorText, invokeHost } from '../../bridge/host'
import { Dialog } from '../../shell/Dialog'
import { loadRetainState, type RetainConfig, type RetainPreset, type RetainState } from './retain'
import './retain.css'

interface Props {
  bookId: string
  bookTitle: string
  onClose: () => void
}

const GROUPS = ['Remember', 'Understand', 'Reflect', 'Light touch']

const whenText = (c: RetainConfig) =>
  c.when === 'every-page' ? 'every page' : c.when === 'every-n' ? `every ${c.everyN} pages` : 'each chapter'

function Choice<T extends string>({ value, options, onChange, label }: { value: T; options: [T, string][]; onChange: (v: T) => void; label: string }) {
  return (
    <div className="learn-choices" role="radiogroup" aria-label={label}>
      {options.map(([v, text]) => (
        <button key={v} type="button" role="radio" aria-checked={value === v} onClick={() => onChange(v)}>
          {text}
        </button>
      ))}
    </div>
  )
}

export function CustomizeLearningDialog({ bookId, bookTitle, onClose }: Props) {
  const [state, setState] = useState<RetainState | null>(null)
  const [notice, setNotice] = useState('')
  const [naming, setNaming] = useState<string | null>(null)
  const [everyField, setEveryField] = useState<string | null>(null)

  const reload = useCallback(
    () =>
      loadRetainState(bookId)
        .then(setState)
        .catch((e) => console.error('Could not load the Daroru Vuv settings', errorText(e))),
    [bookId],
  )
  useEffect(() => {
    void reload()
  }, [reload])

  if (!state)
    return (
      <Dialog title="Customize learning" onClose={onClose} size="wide">
        <p>Loading…</p>
      </Dialog>
    )

  const own = state.own !== null
  const config = state.own ?? state.shared
  const saved = (run: Promise<unknown>) =>
    run.then(reload).catch((e) => console.error('Daroru Vuv could not save', errorText(e)))
  const saveConfig = (next: RetainConfig | null) =>
    invokeHost('retain.saveConfig', own || next === null ? { bookId, config: next } : { config: next })
  const change = (partial: Partial<RetainConfig>) => {
    // Shown at once; the stored value comes back with the reload.
    const next = { ...config, ...partial }
    setState((s) => (s ? (own ? { ...s, own: next } : { ...s, shared: next }) : s))
    setNotice('')
    void saved(saveConfig(next))
  }
  const chooseScope = (book: boolean) => {
    if (book === own) return
    setNotice('')
    void saved(invokeHost('retain.saveConfig', { bookId, config: book ? state.shared : null }))
  }
  const applyPreset = (p: RetainPreset) => {
    void saved(saveConfig(p.config)).then(() =>
      setNotice(own ? `“${p.name}” applied to this book.` : `“${p.name}” applied to all books.`),
    )
  }
  const ownPresets = state.presets.filter((p) => !p.builtIn)
  const storePresets = (list: RetainPreset[]) => invokeHost('retain.savePresets', { presets: list })
  const savePreset = () => {
    const name = (naming ?? '').trim()
    if (!name) return
    const preset: RetainPreset = {
      id: crypto.randomUUID(),
      name,
      description: `${config.kinds.length} kinds · ${whenText(config)}`,
      config,
      builtIn: false,
    }
    setNaming(null)
    void saved(storePresets([...ownPresets, preset])).then(() => setNotice(`Saved as “${name}”.`))
  }
  const deletePreset = (id: string) => {
    setNotice('')
    void saved(storePresets(ownPresets.filter((p) => p.id !== id)))
  }
  const toggleKind = (id: string, on: boolean) => {
    const kinds = on ? [...config.kinds, id] : config.kinds.filter((k) => k !== id)
    if (kinds.length) change({ kinds }) // the last kind stays on
  }
  const toggleFavourite = (id: string) => {
    const on = !config.favourites.includes(id)
    const favourites = on ? [...config.favourites, id] : config.favourites.filter((k) => k !== id)
    change(on && config.mix === 'rotate' ? { favourites, mix: 'favourites' } : { favourites })
  }
  const commitEvery = (text: string) => {
    const n = Number(text)
    setEveryField(null)
    change({ everyN: Number.isInteger(n) && n >= 2 && n <= 20 ? n : 2 })
  }

  return (
    <Dialog title="🧠 Customize learning" onClose={onClose} size="wide" className="learn-dialog">
      <div className="learn-body" data-own-keys="">
        <Choice
          label="Settings for"
          value={own ? 'book' : 'all'}
          options={[
            ['all', 'All books'],
            ['book', `Only “${bookTitle}”`],
          ]}
          onChange={(v) => chooseScope(v === 'book')}
        />
        <p className="learn-note">
          {own
            ? 'This book has its own settings. Switch to “All books” to use the shared ones again.'
            : 'These settings apply to every book without its own.'}
        </p>
        {notice && (
          <p className="learn-notice" role="status">
            ✓ {notice}
          </p>
        )}

        <h3>Presets</h3>
        <ul className="learn-presets">
          {state.presets.map((p) => (
            <li key={p.id}>
              <button type="button" className="learn-preset" onClick={() => applyPreset(p)}>
                <span>
                  {p.builtIn ? '⭐' : '💾'} <strong>{p.name}</strong>
                </span>
                <span className="learn-preset-description">{p.description}</span>
              </button>
              {!p.builtIn && (
                <button type="button" className="learn-preset-delete" aria-label={`Delete ${p.name}`} title={`Delete ${p.name}`} onClick={() => deletePreset(p.id)}>
                  ✕
                </button>
              )}
            </li>
          ))}
        </ul>
        {naming === null ? (
          <button type="button" onClick={() => setNaming('')}>
            💾 Save these settings as a preset
          </button>
        ) : (
          <div className="learn-save">
            <input
              autoFocus
              maxLength={40}
              placeholder="Preset name, e.g. Textbook mode"
              aria-label="Preset name"
              value={naming}
              onChange={(e) => setNaming(e.target.value)}
              onKeyDown={(e) => {
                if (e.key === 'Enter') savePreset()
              }}
            />
            <button type="button" className="primary" disabled={!naming.trim()} onClick={savePreset}>
              Save
            </button>
            <button type="button" onClick={() => setNaming(null)}>
              Cancel
            </button>
          </div>
        )}

        <h3>Kinds of learning · ★ = favourite</h3>
        {GROUPS.map((g) => (
          <fieldset key={g} className="learn-kinds">
            <legend>{g}</legend>
            {state.kinds
              .filter((k) => k.group === g)
              .map((k) => (
                <div key={k.id} className="learn-kind">
                  <label title={k.description}>
                    <input type="checkbox" checked={config.kinds.includes(k.id)} onChange={(e) => toggleKind(k.id, e.target.checked)} />
                    {k.icon} {k.label}
                  </label>
                  <button
                    type="button"
                    className="learn-star"
                    aria-pressed={config.favourites.includes(k.id)}
                    aria-label={`Favourite: ${k.label}`}
                    title="Favourite: comes up more often (mix: favourites)"
                    onClick={() => toggleFavourite(k.id)}
                  >
                    {config.favourites.includes(k.id) ? '★' : '☆'}
                  </button>
                </div>
              ))}
          </fieldset>
        ))}

        <h3>Mix</h3>
        <Choice
          label="Mix"
          value={config.mix}
          options={[
            ['rotate', '🔁 Take turns'],
            ['random', '🎲 Random'],
            ['favourites', '★ Favourites more often'],
          ]}
          onChange={(mix) => change({ mix })}
        />

        <h3>When</h3>
        <Choice
          label="When"
          value={config.when}
          options={[
            ['every-page', 'After every page'],
            ['every-n', 'Every few pages'],
            ['chapter-end', 'At the end of each chapter'],
          ]}
          onChange={(when) => change({ when })}
        />
        {config.when === 'every-n' && (
          <label className="learn-every">
            Every{' '}
            <input
              type="number"
              min={2}
              max={20}
              value={everyField ?? String(config.everyN)}
              onChange={(e) => setEveryField(e.target.value)}
              onBlur={(e) => commitEvery(e.target.value)}
              onKeyDown={(e) => {
                if (e.key === 'Enter') commitEvery((e.target as HTMLInputElement).value)
              }}
            />{' '}
            pages (about all of them together)
          </label>
        )}
        {config.when === 'chapter-end' && (
          <p className="learn-note">About the whole chapter. Books without chapters: every 10 pages.</p>
        )}

        <h3>How much and how hard</h3>
        <label className="learn-count">
          Items each time{' '}
          <input type="range" min={1} max={5} value={config.count} onChange={(e) => change({ count: Number(e.target.value) })} />{' '}
          <span>{config.count}</span>
        </label>
        <Choice
          label="Difficulty"
          value={config.difficulty}
          options={[
            ['easy', 'Easy · main facts'],
            ['medium', 'Medium · understanding'],
            ['hard', 'Hard · deep & applied'],
          ]}
          onChange={(difficulty) => change({ difficulty })}
        />

        <h3>Strictness</h3>
        <Choice
          label="Strictness"
          value={config.strictness}
          options={[
            ['skippable', 'Skippable · marked once'],
            ['must-pass', 'Must get it right · try again with hints'],
          ]}
          onChange={(strictness) => change({ strictness })}
        />
        {(
          [
            ['hints', 'Offer 💡 hints'],
            ['reviewDeck', 'Put missed questions in this book’s 🗂 review deck (flashcards always go there)'],
            ['showPassage', 'Let me look at the 📖 passage while answering'],
          ] as const
        ).map(([field, text]) => (
          <label key={field} className="learn-check">
            <input type="checkbox" checked={config[field]} onChange={(e) => change({ [field]: e.target.checked })} />
            {text}
          </label>
        ))}
      </div>
    </Dialog>
  )
}
