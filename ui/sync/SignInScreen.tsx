// The sign-in screen of the start-up gate: create an account or sign in, or go on without one.
import { useState } from 'react'
import { errorText } from '../bridge/host'
import { canSubmit, setLocalOnly, signIn, signUp } from './account'

type Mode = 'signUp' | 'signIn'

export function SignInScreen({ onLocalOnly }: { onLocalOnly: () => void }) {
  const [mode, setMode] = useState<Mode>('signUp')
  const [name, setName] = useState('')
  const [email, setEmail] = useState('')
  const [password, setPassword] = useState('')
  const [busy, setBusy] = useState(false)
  const [message, setMessage] = useState<string | null>(null)
  const ready = canSubmit({ mode, email, password, name, busy })

  const switchTo = (next: Mode) => {
    setMode(next)
    setMessage(null)
  }

  const submit = async () => {
    if (!ready) return
    setBusy(true)
    setMessage(null)
    try {
      // The core keeps the name on this device before the account is made.
      const result = mode === 'signUp' ? await signUp(email, password, name) : await signIn(email, password)
      if (result.message) setMessage(result.message)
    } catch (e) {
      setMessage(errorText(e))
    } finally {
      setBusy(false)
    }
  }

  return (
    <div className="sign-in-screen">
      <form
        className="sign-in-card"
        onSubmit={(e) => {
          e.preventDefault()
          submit()
        }}
      >
        <img className="splash-logo" src="/brand/tomely-logo.png" alt="" width={72} height={72} />
        <h1>Tomelin</h1>
        <p className="settings-text">
          {mode === 'signUp'
            ? 'Create your account to keep your books, reading progress and streaks in sync on all your devices.'
            : 'Sign in to pick up where you left off on any device.'}
        </p>
        <div className="segmented" role="tablist">
          <button
            type="button"
            role="tab"
            aria-selected={mode === 'signUp'}
            className={mode === 'signUp' ? 'selected' : ''}
            onClick={() => switchTo('signUp')}
          >
            Create account
          </button>
          <button
            type="button"
            role="tab"
            aria-selected={mode === 'signIn'}
            className={mode === 'signIn' ? 'selected' : ''}
            onClick={() => switchTo('signIn')}
          >
            Sign in
          </button>
        </div>
        {mode === 'signUp' && (
          <label className="sign-in-field">
            <span className="field-label">First name</span>
            <input
              type="text"
              maxLength={40}
              autoComplete="given-name"
              value={name}
              onChange={(e) => setName(e.target.value)}
            />
          </label>
        )}
        <label className="sign-in-field">
          <span className="field-label">Email</span>
          <input type="email" autoComplete="email" value={email} onChange={(e) => setEmail(e.target.value)} />
        </label>
        <label className="sign-in-field">
          <span className="field-label">Password</span>
          <input
            type="password"
            autoComplete={mode === 'signUp' ? 'new-password' : 'current-password'}
            value={password}
            onChange={(e) => setPassword(e.target.value)}
          />
          {mode === 'signUp' && <span className="sign-in-help">At least 8 characters.</span>}
        </label>
        {message && (
          <p className="sign-in-message" role="status">
            {message}
          </p>
        )}
        <button type="submit" className="button primary" disabled={!ready}>
          {busy ? 'Please wait…' : mode === 'signUp' ? 'Create account' : 'Sign in'}
        </button>
        <button
          type="button"
          className="button ghost"
          onClick={() => {
            setLocalOnly(true)
            onLocalOnly()
          }}
        >
          Skip for now and use the app on this device only
        </button>
      </form>
    </div>
  )
}
