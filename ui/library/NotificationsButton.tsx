// The header's notifications button and its panel: the notices of the updater and of the library, or
// "You’re all caught up." when there are none.
import { useEffect, useRef, useState } from 'react'

export interface LibraryNotice {
  id: string
  icon: string
  title: string
  text: string
  actions: { label: string; primary: boolean; onSelect: () => void }[]
}

export function NotificationsButton({ notices }: { notices: LibraryNotice[] }) {
  const [open, setOpen] = useState(false)
  const box = useRef<HTMLDivElement>(null)

  useEffect(() => {
    if (!open) return
    const close = (e: Event) => {
      if (e instanceof KeyboardEvent ? e.key === 'Escape' : !box.current?.contains(e.target as Node)) setOpen(false)
    }
    document.addEventListener('pointerdown', close)
    document.addEventListener('keydown', close)
    return () => {
      document.removeEventListener('pointerdown', close)
      document.removeEventListener('keydown', close)
    }
  }, [open])

  const label = notices.length > 0 ? `Notifications, ${notices.length} new` : 'Notifications'
  return (
    <div className="notifications" ref={box}>
      <button
        type="button"
        className="button ghost notifications-button"
        aria-label={label}
        title={label}
        aria-expanded={open}
        onClick={() => setOpen((o) => !o)}
      >
        <span aria-hidden="true">🔔</span>
        {notices.length > 0 && (
          <span className="notifications-count" aria-hidden="true">
            {notices.length}
          </span>
        )}
      </button>
      {open && (
        <div className="notifications-panel" role="region" aria-label="Notifications">
          {notices.length === 0 && <p className="notifications-empty">You’re all caught up.</p>}
          {notices.map((notice) => (
            <div key={notice.id} className="notifications-item" data-notice={notice.id}>
              <span aria-hidden="true" className="notifications-icon">
                {notice.icon}
              </span>
              <div>
                <strong>{notice.title}</strong>
                {notice.text.split('\n').map((line) => (
                  <p key={line}>{line}</p>
                ))}
                {notice.actions.length > 0 && (
                  <div className="notifications-actions">
                    {notice.actions.map((a) => (
                      <button key={a.label} type="button" className={`button${a.primary ? ' primary' : ''}`} onClick={a.onSelect}>
                        {a.label}
                      </button>
                    ))}
                  </div>
                )}
              </div>
            </div>
          ))}
        </div>
      )}
    </div>
  )
}
