// The program's appearance: "light", "dark" or "system" (the absence of `tomely.theme`). Applying it
// toggles the `dark` class and colour scheme on the root element, asks the host window for the same theme
// and tells the screens that redraw with it.
import { invokeHost, isBrowserMode } from '../bridge/host'

export type Theme = 'light' | 'dark' | 'system'

const KEY = 'tomely.theme'
const listeners = new Set<(dark: boolean) => void>()
let systemQuery: MediaQueryList | null = null

export function readTheme(stored: string | null): Theme {
  return stored === 'light' || stored === 'dark' ? stored : 'system'
}

export function getTheme(): Theme {
  try {
    return readTheme(localStorage.getItem(KEY))
  } catch {
    return 'system'
  }
}

export function isDark(theme: Theme, systemPrefersDark: boolean): boolean {
  return theme === 'dark' || (theme === 'system' && systemPrefersDark)
}

function systemPrefersDark(): boolean {
  return window.matchMedia?.('(prefers-color-scheme: dark)').matches ?? false
}

export function isDarkNow(): boolean {
  return isDark(getTheme(), systemPrefersDark())
}

export function applyTheme(theme: Theme = getTheme()): void {
  const dark = isDark(theme, systemPrefersDark())
  const root = document.documentElement
  root.classList.toggle('dark', dark)
  root.style.colorScheme = dark ? 'dark' : 'light'
  // The window's own theme is a nicety: older hosts may refuse it. A browser tab has none to set (and the
  // refusal would cost a request while the page starts).
  if (!isBrowserMode()) invokeHost('plugin:window|set_theme', { theme: theme === 'system' ? null : theme }).catch(() => {})
  for (const listener of [...listeners]) listener(dark)
}

export function setTheme(theme: Theme): void {
  try {
    if (theme === 'system') localStorage.removeItem(KEY)
    else localStorage.setItem(KEY, theme)
  } catch {
    // A storage that refuses writes still gets the theme for this session.
  }
  applyTheme(theme)
}

/** Applies the stored theme and follows the system preference while the choice is "system". */
export function startAppearance(): void {
  applyTheme()
  if (systemQuery || !window.matchMedia) return
  systemQuery = window.matchMedia('(prefers-color-scheme: dark)')
  systemQuery.addEventListener('change', () => {
    if (getTheme() === 'system') applyTheme('system')
  })
}

export function onThemeChange(listener: (dark: boolean) => void): () => void {
  listeners.add(listener)
  return () => {
    listeners.delete(listener)
  }
}
