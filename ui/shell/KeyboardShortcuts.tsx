// The "Keyboard shortcuts" dialog: every key the program answers to, by where it works. It lives at the
// root, above every screen: "?" outside text fields and the window event "tomely:shortcuts" show or hide
// it. A key that belongs to a feature not built yet is left out, and a section left empty with it.
import { useEffect, useState } from 'react'
import { Dialog } from './Dialog'
import { type Feature, type FeatureCheck, hasFeature } from './features'

export const SHORTCUTS_EVENT = 'tomely:shortcuts'

interface Shortcut {
  keys: string[]
  does: string
  needs?: Feature
}

const TABLE: { section: string; rows: Shortcut[] }[] = [
  {
    section: 'Anywhere',
    rows: [
      { keys: ['?'], does: 'Show or hide this list' },
      { keys: ['Esc'], does: 'Close a menu, panel or dialog' },
      { keys: ['Tab', 'Shift+Tab'], does: 'Move between buttons (the one you are on gets a blue ring)' },
    ],
  },
  {
    section: 'Library',
    rows: [
      { keys: ['Ctrl+F', '/'], does: 'Search your books', needs: 'librarySearch' },
      { keys: ['Enter', 'Space'], does: 'Open the book you are on' },
      { keys: ['Right-click'], does: 'A book’s menu (move to shelf, cover, …)', needs: 'bookContextMenu' },
    ],
  },
  {
    section: 'Reader: turning pages',
    rows: [
      { keys: ['→', '↓', 'Page Down', 'Space'], does: 'Next page' },
      { keys: ['←', '↑', 'Page Up', 'Shift+Space'], does: 'Previous page' },
      { keys: ['Mouse wheel'], does: 'Turn a page' },
      { keys: ['Page Down', 'Page Up'], does: 'Turn the page while typing in the notepad', needs: 'notepad' },
    ],
  },
  {
    section: 'Reader: text and highlights',
    rows: [
      { keys: ['Ctrl++', 'Ctrl+−'], does: 'Bigger / smaller text (or Ctrl + mouse wheel)' },
      { keys: ['Ctrl+0'], does: 'Text back to the normal size' },
      { keys: ['Ctrl+Z'], does: 'Undo the last highlight change', needs: 'highlights' },
      { keys: ['Esc'], does: 'Close the side panel, clear the selection' },
    ],
  },
  {
    section: 'Reader: tools',
    rows: [
      { keys: ['T'], does: 'Start or pause the Pomodoro timer', needs: 'pomodoro' },
      { keys: ['P'], does: 'Start or pause the pacer', needs: 'pacer' },
      { keys: ['L'], does: 'Start or stop reading aloud', needs: 'readAloud' },
      { keys: ['Alt+click'], does: 'Start the pacer at that word', needs: 'pacer' },
      { keys: ['Right-click'], does: 'On a word: read aloud from there', needs: 'readAloud' },
    ],
  },
  {
    section: 'RSVP (one word at a time)',
    rows: [
      { keys: ['Space', 'P'], does: 'Pause or resume', needs: 'rsvp' },
      { keys: ['←', '→'], does: 'Back or forward 10 words', needs: 'rsvp' },
      { keys: ['+', '−'], does: 'Faster / slower', needs: 'rsvp' },
      { keys: ['Esc'], does: 'Close RSVP', needs: 'rsvp' },
    ],
  },
]

/** The sections and rows to show: rows whose feature is built, sections that keep a row. */
export function shortcutSections(has: FeatureCheck = hasFeature): { section: string; rows: Shortcut[] }[] {
  return TABLE.map(({ section, rows }) => ({ section, rows: rows.filter((r) => !r.needs || has(r.needs)) })).filter(
    (s) => s.rows.length > 0,
  )
}

export function KeyboardShortcuts({ onClose }: { onClose: () => void }) {
  return (
    <Dialog title="Keyboard shortcuts" onClose={onClose} className="keyboard-shortcuts">
      {shortcutSections().map(({ section, rows }) => (
        <section key={section}>
          <h3>{section}</h3>
          <table>
            <tbody>
              {rows.map(({ keys, does }) => (
                <tr key={section + does}>
                  <td>
                    {keys.map((k) => (
                      <kbd key={k}>{k}</kbd>
                    ))}
                  </td>
                  <td>{does}</td>
                </tr>
              ))}
            </tbody>
          </table>
        </section>
      ))}
      <p className="reader-note">
        Press <kbd>?</kbd> any time to see this list. Hover a button, or move to it with <kbd>Tab</kbd>, to see its name and
        keys.
      </p>
    </Dialog>
  )
}

/** Asks the root to show or hide the list, from a menu item or from inside a book. */
export function toggleShortcuts(): void {
  window.dispatchEvent(new Event(SHORTCUTS_EVENT))
}

/** The list as the root mounts it, toggled by "?" outside text fields and by the window event. */
export function KeyboardShortcutsRoot() {
  const [shown, setShown] = useState(false)
  useEffect(() => {
    const toggle = () => setShown((v) => !v)
    const onKey = (e: KeyboardEvent) => {
      if (e.key !== '?' || e.ctrlKey || e.metaKey || e.altKey) return
      const t = e.target as HTMLElement | null
      if (t && (/^(INPUT|TEXTAREA|SELECT)$/.test(t.tagName) || t.isContentEditable)) return
      e.preventDefault()
      toggle()
    }
    window.addEventListener(SHORTCUTS_EVENT, toggle)
    window.addEventListener('keydown', onKey)
    return () => {
      window.removeEventListener(SHORTCUTS_EVENT, toggle)
      window.removeEventListener('keydown', onKey)
    }
  }, [])
  return shown ? <KeyboardShortcuts onClose={() => setShown(false)} /> : null
}
