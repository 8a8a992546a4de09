// Settings › "Profile" (the first name) and "Account and sync".
import { type ReactNode, useEffect, useState } from 'react'
import { errorText } from '../bridge/host'
import {
  type AccountStatus,
  accountStatus,
  firstName,
  normaliseName,
  onAuthChange,
  saveFirstName,
  SIGN_IN_EVENT,
  signOut,
} from './account'
import { useSyncStatus } from './SyncBadge'
import { syncNow, syncSettingsLine } from './syncStatus'

// `extra`: the other profile settings, shown under the name.
export function ProfileNameSection({ extra }: { extra?: ReactNode } = {}) {
  const [stored, setStored] = useState<string | null>(null)
  const [text, setText] = useState('')
  const [message, setMessage] = useState<string | null>(null)
  useEffect(() => {
    let live = true
    firstName()
      .then((name) => {
        if (!live) return
        setStored(name)
        setText(name ?? '')
      })
      .catch(() => console.error('Could not load the first name'))
    return () => {
      live = false
    }
  }, [])
  const edited = normaliseName(text)
  const canSave = edited !== '' && edited !== (stored ?? '')
  const save = async () => {
    if (!canSave) return
    try {
      const name = await saveFirstName(edited)
      setStored(name)
      setText(name ?? '')
      setMessage(null)
    } catch (e) {
      setMessage(`Couldn't save: ${errorText(e)}`)
    }
  }
  return (
    <section className="settings-section" aria-labelledby="settings-profile">
      <h2 id="settings-profile">Profile</h2>
      <div className="settings-item">
        <span className="settings-switch-label">First name</span>
        <p className="settings-text">
          Used to greet you in your Library. When you're signed in, it appears on all your devices.
        </p>
        <div className="settings-row">
          <input
            type="text"
            maxLength={40}
            placeholder="Your first name"
            aria-label="First name"
            value={text}
            onChange={(e) => setText(e.target.value)}
            onKeyDown={(e) => {
              if (e.key === 'Enter') save()
            }}
          />
          <button type="button" className="button" disabled={!canSave} onClick={save}>
            Save
          </button>
        </div>
        {message && <p className="settings-text">{message}</p>}
      </div>
      {extra}
    </section>
  )
}

export function AccountSyncSection() {
  const [status, setStatus] = useState<AccountStatus | null>(null)
  const sync = useSyncStatus()
  const [busy, setBusy] = useState(false)
  useEffect(() => {
    let live = true
    accountStatus()
      .then((s) => live && setStatus(s))
      .catch(() => console.error('Could not load the account'))
    const off = onAuthChange((_event, session) => setStatus((s) => (s ? { ...s, session } : s)))
    return () => {
      live = false
      off()
    }
  }, [])
  let body
  if (!status) {
    body = null
  } else if (!status.configured) {
    body = <p className="settings-text">Cloud sync isn't set up on this copy of the app (the .env.local file is missing).</p>
  } else if (status.session) {
    body = (
      <>
        <p className="settings-text">
          Signed in as {status.session.user.email || '…'}. Your books, reading progress and stats sync across your
          devices.
        </p>
        {sync && <p className="settings-text sync-line">{syncSettingsLine(sync, Date.now())}</p>}
        {sync && sync.skippedFiles.length > 0 && (
          <p className="settings-text">
            These books are too big to store in your account and stay on this device only: {sync.skippedFiles.join(', ')}
          </p>
        )}
        <div className="settings-row">
          <button
            type="button"
            className="button"
            disabled={!sync || sync.state === 'syncing'}
            onClick={() => void syncNow().catch(() => {})}
          >
            Sync now
          </button>
          <button
            type="button"
            className="button"
            disabled={busy}
            onClick={async () => {
              setBusy(true)
              try {
                await signOut()
              } finally {
                setBusy(false)
              }
            }}
          >
            Sign out
          </button>
        </div>
      </>
    )
  } else {
    body = (
      <>
        <p className="settings-text">
          You are using Tomelin on this device only. Sign in to keep your library and progress in sync on all your
          devices.
        </p>
        <button type="button" className="button primary" onClick={() => window.dispatchEvent(new Event(SIGN_IN_EVENT))}>
          Sign in or create an account
        </button>
      </>
    )
  }
  return (
    <section className="settings-section" aria-labelledby="settings-account">
      <h2 id="settings-account">Account and sync</h2>
      {body}
    </section>
  )
}
