// The library screen, for now only its frame: the header with the reader's menu and the empty shelf.
// Books, shelves and search come with the library itself.
import { Menu } from '../shell/Menu'

interface Props {
  refreshKey: number
  onOpenSettings: () => void
}

export function LibraryPage({ onOpenSettings }: Props) {
  return (
    <div className="screen library-page">
      <header className="screen-header library-header">
        <div className="brand">
          <img src="/brand/tomely-logo.png" alt="" width={32} height={32} />
          <span>Tomelin</span>
        </div>
        <div className="header-actions">
          <Menu
            label="Your menu"
            items={[{ label: 'Settings', hint: 'Home style, appearance, goals', onSelect: onOpenSettings }]}
          />
        </div>
      </header>
      <main className="library-body">
        <div className="empty-library">
          <div className="empty-shelf" aria-hidden="true">
            <span />
            <span />
            <span />
          </div>
          <h1>Your shelf is waiting</h1>
          <p className="empty-library-lead">Add your first book</p>
        </div>
      </main>
    </div>
  )
}
