// The reader's account as the screens see it: the core's account commands, the auth change events, the
// first name, and the rules of the sign-in form. The core does every network call and keeps the session;
// the screens never see a token.
import { invokeHost, onHostEvent } from '../bridge/host'

export interface Session {
  user: { id: string; email: string; user_metadata: Record<string, unknown> }
}

export interface AuthResult {
  ok: boolean
  message: string | null
  needsConfirmation?: boolean
}

export interface AccountStatus {
  configured: boolean
  session: Session | null
}

export const NOT_SET_UP = 'Cloud sync is not set up on this copy of the app.'
export const LOCAL_ONLY_KEY = 'leafnest.localOnly'
export const NAME_PROMPT_HIDDEN_KEY = 'tomely.firstNamePromptHidden'
export const SIGN_IN_EVENT = 'tomely:sign-in'

export const accountStatus = () => invokeHost<AccountStatus>('account.status')
export const signUp = (email: string, password: string, firstName: string) =>
  invokeHost<AuthResult>('account.signUp', { email, password, firstName })
export const signIn = (email: string, password: string) => invokeHost<AuthResult>('account.signIn', { email, password })
export const signOut = () => invokeHost<AuthResult>('account.signOut')
export const firstName = () => invokeHost<string | null>('account.firstName')
export const saveFirstName = (name: string) => invokeHost<string | null>('account.saveFirstName', { name })
export const adoptFirstName = () => invokeHost<string | null>('account.adoptFirstName')

export type AuthEvent = 'INITIAL_SESSION' | 'SIGNED_IN' | 'SIGNED_OUT'

// Every auth change with the session after it; the first call (INITIAL_SESSION) carries the stored one.
// Answers the unsubscribe function.
export function onAuthChange(listener: (event: AuthEvent, session: Session | null) => void): () => void {
  let live = true
  const off = onHostEvent('auth-change', (data) => {
    const change = data as { event: AuthEvent; session: Session | null }
    if (live) listener(change.event, change.session)
  })
  accountStatus()
    .then((status) => {
      if (live) listener('INITIAL_SESSION', status.session)
    })
    .catch(() => {
      if (live) listener('INITIAL_SESSION', null)
    })
  return () => {
    live = false
    off()
  }
}

// Runs of white space become one blank, trimmed, cut to 40 characters and trimmed again; "" is no name.
export function normaliseName(name: string): string {
  return Array.from(name.replace(/\s+/g, ' ').trim()).slice(0, 40).join('').trim()
}

const EMAIL_FORM = /^\S+@\S+\.\S+$/

// Whether the sign-in form may be sent.
export function canSubmit(form: {
  mode: 'signUp' | 'signIn'
  email: string
  password: string
  name: string
  busy: boolean
}): boolean {
  if (form.busy) return false
  if (!EMAIL_FORM.test(form.email.trim())) return false
  if (form.password.length < 8) return false
  return form.mode === 'signIn' || normaliseName(form.name) !== ''
}

export function localOnly(): boolean {
  try {
    return localStorage.getItem(LOCAL_ONLY_KEY) === '1'
  } catch {
    return false
  }
}

export function setLocalOnly(on: boolean) {
  try {
    if (on) localStorage.setItem(LOCAL_ONLY_KEY, '1')
    else localStorage.removeItem(LOCAL_ONLY_KEY)
  } catch {
    // Storage may be unavailable; the choice then lasts for this run only.
  }
}
