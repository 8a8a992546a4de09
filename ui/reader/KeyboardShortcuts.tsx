// The "Keyboard shortcuts" dialog: every key the program answers to, by where it works.
import { Dialog } from '../shell/Dialog'

const TABLE: [string, [string[], string][]][] = [
  [
    'Anywhere',
    [
      [['?'], 'Show or hide this list'],
      [['Esc'], 'Close a menu, panel or dialog'],
      [['Tab', 'Shift+Tab'], 'Move between buttons (the one you are on gets a blue ring)'],
    ],
  ],
  [
    'Library',
    [
      [['Ctrl+F', '/'], 'Search your books'],
      [['Enter', 'Space'], 'Open the book you are on'],
      [['Right-click'], 'A book’s menu (move to shelf, cover, …)'],
    ],
  ],
  [
    'Reader: turning pages',
    [
      [['→', '↓', 'Page Down', 'Space'], 'Next page'],
      [['←', '↑', 'Page Up', 'Shift+Space'], 'Previous page'],
      [['Mouse wheel'], 'Turn a page'],
      [['Page Down', 'Page Up'], 'Turn the page while typing in the notepad'],
    ],
  ],
  [
    'Reader: text and highlights',
    [
      [['Ctrl++', 'Ctrl+−'], 'Bigger / smaller text (or Ctrl + mouse wheel)'],
      [['Ctrl+0'], 'Text back to the normal size'],
      [['Ctrl+Z'], 'Undo the last highlight change'],
      [['Esc'], 'Close the side panel, clear the selection'],
    ],
  ],
  [
    'Reader: tools',
    [
      [['T'], 'Start or pause the Pomodoro timer'],
      [['P'], 'Start or pause the pacer'],
      [['L'], 'Start or stop reading aloud'],
      [['Alt+click'], 'Start the pacer at that word'],
      [['Right-click'], 'On a word: read aloud from there'],
    ],
  ],
  [
    'RSVP (one word at a time)',
    [
      [['Space', 'P'], 'Pause or resume'],
      [['←', '→'], 'Back or forward 10 words'],
      [['+', '−'], 'Faster / slower'],
      [['Esc'], 'Close RSVP'],
    ],
  ],
]

export function KeyboardShortcuts({ onClose }: { onClose: () => void }) {
  return (
    <Dialog title="Keyboard shortcuts" onClose={onClose} className="keyboard-shortcuts">
      {TABLE.map(([section, rows]) => (
        <section key={section}>
          <h3>{section}</h3>
          <table>
            <tbody>
              {rows.map(([keys, does]) => (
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
