// A page built only for the end-to-end tests (vite build --mode e2e): the shell's shared pieces on their
// own, in situations no screen has yet (two dialogs on top of each other, a menu with every kind of item).
import '@fontsource-variable/manrope'
import '../shell/styles.css'
import { useRef, useState } from 'react'
import { createRoot } from 'react-dom/client'
import { startAppearance } from '../shell/appearance'
import { Dialog } from '../shell/Dialog'
import { Menu } from '../shell/Menu'
import { CornerNotice } from '../shell/NoticeStack'
import { TooltipLayer } from '../shell/TooltipLayer'

function TestBed() {
  const [first, setFirst] = useState(false)
  const [second, setSecond] = useState(false)
  const [picked, setPicked] = useState('nothing')
  const [notices, setNotices] = useState<string[]>([])
  const card = useRef<HTMLDivElement>(null)
  return (
    <div style={{ padding: 32, display: 'grid', gap: 16, justifyItems: 'start' }}>
      <button type="button" className="button" onClick={() => setFirst(true)}>
        Open first dialog
      </button>
      <div ref={card} className="settings-section" data-testid="card">
        Card with a menu
        <Menu
          label="Card menu"
          heading="Card"
          contextTarget={card}
          items={[
            { label: 'Rename', onSelect: () => setPicked('rename') },
            { label: 'Remove', danger: true, onSelect: () => setPicked('remove') },
          ]}
        />
      </div>
      <p data-testid="picked">{picked}</p>
      <button type="button" className="button" data-keys="Ctrl+K Shift+?" title="Keyboard shortcuts">
        Keys
      </button>
      <button type="button" className="button" onClick={() => setNotices((n) => [...n, `Notice ${n.length + 1}`])}>
        Add notice
      </button>
      {notices.map((n) => (
        <CornerNotice key={n}>{n}</CornerNotice>
      ))}
      {first && (
        <Dialog title="First dialog" onClose={() => setFirst(false)}>
          <button type="button" className="button" onClick={() => setSecond(true)}>
            Open second dialog
          </button>
        </Dialog>
      )}
      {second && (
        <Dialog title="Second dialog" size="narrow" onClose={() => setSecond(false)}>
          <p>On top.</p>
        </Dialog>
      )}
      <TooltipLayer />
    </div>
  )
}

startAppearance()
createRoot(document.getElementById('root')!).render(<TestBed />)
