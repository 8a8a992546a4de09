// The library header's sync badge: shown only while sync is offline, needs a new sign-in or has a problem;
// a click syncs now.
import { useEffect, useState } from 'react'
import { badgeColour, badgeTooltip, onSyncStatus, showsBadge, type SyncStatus, syncLabel, syncNow } from './syncStatus'

export function useSyncStatus(): SyncStatus | null {
  const [status, setStatus] = useState<SyncStatus | null>(null)
  useEffect(() => onSyncStatus(setStatus), [])
  return status
}

export function SyncBadge() {
  const status = useSyncStatus()
  if (!showsBadge(status)) return null
  const now = Date.now()
  return (
    <button
      type="button"
      className={`sync-badge sync-badge-${badgeColour(status.state)}`}
      title={badgeTooltip(status, now)}
      onClick={() => void syncNow().catch(() => {})}
    >
      {syncLabel(status, now)}
    </button>
  )
}
