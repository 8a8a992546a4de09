// The sync manager's status as the screens show it: the core runs the syncs and reports its status as the
// event "sync-status" (null when no manager runs); this module turns it into the badge, menu and Settings
// texts, and asks for a sync now.
import { invokeHost, onHostEvent } from '../bridge/host'

export type SyncState = 'idle' | 'syncing' | 'offline' | 'auth' | 'error'

export interface SyncStatus {
  state: SyncState
  lastSyncedAt: string | null
  message: string | null
  skippedFiles: string[]
}

export const syncStatus = () => invokeHost<SyncStatus | null>('sync.status')
export const syncNow = () => invokeHost<SyncStatus>('sync.now')

// Every status change of the running manager (null when none runs); answers the unsubscribe function.
export function onSyncStatus(listener: (status: SyncStatus | null) => void): () => void {
  let live = true
  const off = onHostEvent('sync-status', (data) => live && listener((data as SyncStatus | null) ?? null))
  syncStatus()
    .then((s) => live && listener(s))
    .catch(() => live && listener(null))
  return () => {
    live = false
    off()
  }
}

export function relativeSyncTime(iso: string | null, nowMs: number): string {
  if (!iso) return 'not yet'
  const then = Date.parse(iso)
  if (Number.isNaN(then)) return 'not yet'
  const seconds = Math.max(0, Math.round((nowMs - then) / 1000))
  if (seconds < 20) return 'just now'
  if (seconds < 90) return 'a minute ago'
  const minutes = Math.round(seconds / 60)
  if (minutes < 60) return `${minutes} min ago`
  const hours = Math.round(minutes / 60)
  if (hours < 24) return `${hours} h ago`
  return `${Math.round(hours / 24)} d ago`
}

// The badge's and the user menu's label.
export function syncLabel(status: SyncStatus, nowMs: number): string {
  switch (status.state) {
    case 'syncing':
      return 'Syncing…'
    case 'idle':
      return `Synced ${relativeSyncTime(status.lastSyncedAt, nowMs)}`
    case 'offline':
      return 'Offline'
    case 'auth':
      return 'Sign in again'
    case 'error':
      return 'Sync problem'
  }
}

// The status line of the Settings screen.
export function syncSettingsLine(status: SyncStatus, nowMs: number): string {
  switch (status.state) {
    case 'syncing':
      return '⟳ Syncing…'
    case 'idle':
      return `✓ Synced ${relativeSyncTime(status.lastSyncedAt, nowMs)}`
    case 'offline':
    case 'auth':
      return `⚠ ${status.message ?? ''}`
    case 'error':
      return `⚠ Sync problem: ${status.message ?? ''}`
  }
}

// The library header shows the badge only when something is wrong.
export function showsBadge(status: SyncStatus | null): status is SyncStatus {
  return !!status && (status.state === 'offline' || status.state === 'auth' || status.state === 'error')
}

export function badgeColour(state: SyncState): 'green' | 'grey' | 'amber' | 'red' {
  if (state === 'idle') return 'green'
  if (state === 'syncing') return 'grey'
  return state === 'error' ? 'red' : 'amber'
}

export function badgeTooltip(status: SyncStatus, nowMs: number): string {
  return `${syncLabel(status, nowMs)}. ${status.message ?? 'Click to sync now'}`
}
