// Settings › Library: how books stand in the library ("Book look"), the wooden shelves, and the home
// screen's style. A change redraws every view of books at once.
import { BOOK_STYLES, changeLooks, HOME_LOOKS, useBookLooks } from './bookLooks'

export function BookLookSettings() {
  const looks = useBookLooks()
  return (
    <section className="settings-section" aria-labelledby="settings-library">
      <h2 id="settings-library">Library</h2>
      <div className="settings-item">
        <span className="settings-switch-label" id="settings-book-look">
          Book look
        </span>
        <p className="settings-text">
          How books stand in the Library. 3D: a solid book with its pages showing. Hardcover: facing you, with page
          edges. Flat: just the cover.
        </p>
        <div className="segmented" role="radiogroup" aria-labelledby="settings-book-look">
          {BOOK_STYLES.map((s) => (
            <button
              key={s.value}
              type="button"
              role="radio"
              aria-checked={looks.bookStyle === s.value}
              className={looks.bookStyle === s.value ? 'selected' : ''}
              onClick={() => changeLooks({ bookStyle: s.value })}
            >
              {s.label}
            </button>
          ))}
        </div>
      </div>
      <label className="settings-switch">
        <input
          type="checkbox"
          role="switch"
          checked={looks.woodenShelves}
          onChange={(e) => changeLooks({ woodenShelves: e.target.checked })}
        />
        <span>
          <span className="settings-switch-label">Wooden shelves</span>
          <span className="settings-text">
            Books in the Library stand on wooden planks, and your genre shelves sit in a wooden bookcase. Off: the
            plain background.
          </span>
        </span>
      </label>
      <div className="settings-item">
        <span className="settings-switch-label" id="settings-home-style">
          Home style
        </span>
        <p className="settings-text">The colors and title font of your Library home screen.</p>
        <div className="home-style-choices" role="radiogroup" aria-labelledby="settings-home-style">
          {HOME_LOOKS.map((l) => (
            <button
              key={l.value}
              type="button"
              role="radio"
              aria-checked={looks.homeLook === l.value}
              className={`home-style-choice${looks.homeLook === l.value ? ' selected' : ''}`}
              data-home-look={l.value}
              onClick={() => changeLooks({ homeLook: l.value })}
            >
              <span className="home-style-label">{l.label}</span>
              <span className="home-style-hint">{l.hint}</span>
            </button>
          ))}
        </div>
      </div>
    </section>
  )
}
