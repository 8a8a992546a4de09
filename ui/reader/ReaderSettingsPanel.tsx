// The "Reading settings" side panel: PDF view, fit and zoom for fixed-layout books; font, size, spacing,
// width and margins for reflowable ones; page colour and page turn for every book.
import { playPageTurnSound } from './pageCurl/pageTurnSound'
import {
  DEFAULT_SETTINGS,
  FONT_FAMILIES,
  PAGE_COLORS,
  palette,
  type ReaderSettings,
  resetReflowable,
  TEXT_WIDTHS,
} from './readerSettings'

interface Props {
  settings: ReaderSettings
  onChange: (change: Partial<ReaderSettings>) => void
  fixedLayout: boolean
  isPdf: boolean
  textModeUnavailable: boolean
  appDark: boolean
}

function Choice<T extends string>({
  options,
  value,
  onPick,
}: {
  options: { value: T; label: React.ReactNode }[]
  value: T
  onPick: (v: T) => void
}) {
  return (
    <div className="reader-choices" role="group">
      {options.map((o) => (
        <button
          key={o.value}
          type="button"
          className={`reader-choice${o.value === value ? ' selected' : ''}`}
          aria-pressed={o.value === value}
          onClick={() => onPick(o.value)}
        >
          {o.label}
        </button>
      ))}
    </div>
  )
}

const COLOR_ORDER = ['app', 'white', 'paper', 'dark'] as const

export function PageColourButtons({
  value,
  appDark,
  onPick,
}: {
  value: ReaderSettings['pageColor']
  appDark: boolean
  onPick: (c: ReaderSettings['pageColor']) => void
}) {
  return (
    <Choice
      value={value}
      onPick={onPick}
      options={COLOR_ORDER.map((c) => {
        const p = palette(c, appDark)
        return {
          value: c,
          label: (
            <>
              <span className="reader-colour-sample" style={{ background: p.background, color: p.text }}>
                Aa
              </span>
              {c === 'app' ? 'Match app' : PAGE_COLORS[c].label}
            </>
          ),
        }
      })}
    />
  )
}

export function ReaderSettingsPanel({ settings: s, onChange, fixedLayout, isPdf, textModeUnavailable, appDark }: Props) {
  const reflowable = !fixedLayout
  return (
    <div className="reader-settings">
      <h2>Reading settings</h2>
      {isPdf && (
        <section>
          <h3>View</h3>
          <Choice
            value={s.pdfView}
            onPick={(pdfView) => onChange({ pdfView })}
            options={[
              { value: 'page', label: 'Original page' },
              { value: 'text', label: 'Text' },
            ]}
          />
          <p className="reader-note">
            {s.pdfView === 'text' && textModeUnavailable
              ? 'This PDF has no text to lay out (its pages are pictures, like a scan), so it shows the original pages.'
              : s.pdfView === 'text'
                ? 'The book’s words as flowing text, so your font, size and spacing apply. Pictures and tables only show on the original page. Pages, your goal and highlights are the same in both views.'
                : 'The pages exactly as printed. Choose Text to change the font and size.'}
          </p>
        </section>
      )}
      {fixedLayout && (
        <section>
          <h3>Fit</h3>
          <Choice
            value={s.pdfFit}
            onPick={(pdfFit) => onChange({ pdfFit })}
            options={[
              { value: 'page', label: 'Whole page' },
              { value: 'width', label: 'Page width' },
            ]}
          />
          {isPdf && (
            <>
              <h3>
                Zoom <span className="reader-value">{s.pdfZoom}%</span>
              </h3>
              <input
                type="range"
                min={50}
                max={300}
                step={10}
                value={s.pdfZoom}
                aria-label="Zoom"
                onChange={(e) => onChange({ pdfZoom: Number(e.target.value) })}
              />
              <p className="reader-note">
                Ctrl + / Ctrl − or Ctrl + mouse wheel also zoom. A page bigger than the window scrolls with the wheel.
              </p>
            </>
          )}
          <button type="button" className="reader-link-button" onClick={() => onChange({ pdfFit: 'page', pdfZoom: 100 })}>
            Reset zoom
          </button>
        </section>
      )}
      {reflowable && (
        <section>
          <h3>
            Font size <span className="reader-value">{s.fontSize}%</span>
          </h3>
          <input
            type="range"
            min={70}
            max={220}
            step={10}
            value={s.fontSize}
            aria-label="Font size"
            onChange={(e) => onChange({ fontSize: Number(e.target.value) })}
          />
          <h3>Font</h3>
          <select
            aria-label="Font"
            value={s.fontFamily}
            onChange={(e) => onChange({ fontFamily: e.target.value as ReaderSettings['fontFamily'] })}
          >
            {(['publisher', 'serif', 'sans', 'mono'] as const).map((f) => (
              <option key={f} value={f}>
                {FONT_FAMILIES[f].label}
              </option>
            ))}
          </select>
          <h3>
            Line spacing <span className="reader-value">{s.lineHeight.toFixed(1)}</span>
          </h3>
          <input
            type="range"
            min={1.2}
            max={2.2}
            step={0.1}
            value={s.lineHeight}
            aria-label="Line spacing"
            onChange={(e) => onChange({ lineHeight: Number(Number(e.target.value).toFixed(1)) })}
          />
          <h3>
            Text width{' '}
            <span className="reader-hint">
              {s.textWidth === 'full' ? 'as wide as the margins allow' : 'shorter lines are easier to read'}
            </span>
          </h3>
          <Choice
            value={s.textWidth}
            onPick={(textWidth) => onChange({ textWidth })}
            options={(['narrow', 'comfortable', 'wide', 'full'] as const).map((w) => ({
              value: w,
              label: TEXT_WIDTHS[w].label,
            }))}
          />
          <h3>Margins</h3>
          <Choice
            value={s.margin}
            onPick={(margin) => onChange({ margin })}
            options={[
              { value: 'small', label: 'Small' },
              { value: 'medium', label: 'Medium' },
              { value: 'large', label: 'Large' },
            ]}
          />
          <button type="button" className="reader-link-button" onClick={() => onChange(resetReflowable(s))}>
            Reset to defaults
          </button>
        </section>
      )}
      <section>
        <h3>Page colour</h3>
        <PageColourButtons value={s.pageColor} appDark={appDark} onPick={(pageColor) => onChange({ pageColor })} />
        {fixedLayout && (
          <p className="reader-note">
            PDF pages are pictures, so they're tinted: warm paper yellows them a little, dark inverts them.
          </p>
        )}
        <h3>Page turn</h3>
        <Choice
          value={s.pageTurn}
          onPick={(pageTurn) => onChange({ pageTurn })}
          options={[
            { value: 'curl', label: '📖 3D page' },
            { value: 'slide', label: 'Slide' },
          ]}
        />
        <label className="reader-check">
          <span>
            <strong>Page turn sound</strong>
            <span className="reader-note">The rustle of paper as the page turns.</span>
          </span>
          <input
            type="checkbox"
            checked={s.pageTurnSound}
            onChange={(e) => {
              if (e.target.checked) playPageTurnSound()
              onChange({ pageTurnSound: e.target.checked })
            }}
          />
        </label>
      </section>
    </div>
  )
}

export { DEFAULT_SETTINGS }
