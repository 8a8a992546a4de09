// The full-screen alert of the start-up gate when this device holds another account's library: sign out
// and keep it, or remove it from this device and go on with the signed-in account. `onRemove` wipes the
// library and starts the session; when the session is gone by then, it answers and the dialog stays.
import { useState } from 'react'
import { errorText } from '../bridge/host'
import { signOut } from './account'

export function AccountConflictScreen({ email, onRemove }: { email: string | null; onRemove: () => Promise<void> }) {
  const [removing, setRemoving] = useState(false)
  const [failure, setFailure] = useState<string | null>(null)
  const who = email ? <strong>{email}</strong> : 'this account'
  const remove = async () => {
    setRemoving(true)
    setFailure(null)
    try {
      await onRemove()
    } catch (e) {
      setFailure(errorText(e))
    } finally {
      setRemoving(false)
    }
  }
  return (
    <div className="sign-in-screen" role="alertdialog" aria-labelledby="account-conflict-title">
      <div className="sign-in-card account-conflict">
        <div className="account-conflict-sign" aria-hidden="true">
          ⚠️
        </div>
        <h1 id="account-conflict-title">This device has another account's library</h1>
        <p>
          The books and reading history on this device belong to a different account than {who}. They can't be
          mixed.
        </p>
        <p>
          You can sign out and keep things as they are, or remove that library from this device and continue as {who}.
          The other account's data stays safe in the cloud.
        </p>
        {failure && <p className="sign-in-message">{failure}</p>}
        <div className="settings-row">
          <button type="button" className="button" disabled={removing} onClick={() => void signOut()}>
            Sign out
          </button>
          <button type="button" className="button danger" disabled={removing} onClick={() => void remove()}>
            {removing ? 'Removing…' : 'Remove it and continue'}
          </button>
        </div>
      </div>
    </div>
  )
}
