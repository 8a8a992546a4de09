// The library's update notice. It asks once whether this is a developer copy; until that answers, or when
// it fails, there is no notice. An official copy checks for a newer release at once and every six hours
// while the library is shown; a developer copy asks every 30 seconds whether the installed program
// changed. "Later" hides the notice until the library is shown again.
import { useCallback, useEffect, useRef, useState } from 'react'
import { invokeHost, onHostEvent } from '../../bridge/host'
import {
  downloadPercent,
  installFailure,
  restartFailure,
  type UpdateAction,
  updateNoticeContent,
  type UpdateState,
} from './updateNotice'

const CHECK_EVERY_MS = 21_600_000
const CHECK_TIMEOUT_MS = 30_000
const DEVELOPER_POLL_MS = 30_000

export interface UpdateNotice {
  id: 'update'
  icon: string
  title: string
  text: string
  actions: { label: string; primary: boolean; onSelect: () => void }[]
}

interface Offer {
  available: boolean
  version?: string
}

export function useUpdateNotice(): UpdateNotice | null {
  const [state, setState] = useState<UpdateState | null>(null)
  const [dismissed, setDismissed] = useState(false)
  const downloading = useRef(false)

  useEffect(() => {
    let live = true
    let timer: ReturnType<typeof setInterval> | null = null
    const checkOfficial = async () => {
      if (downloading.current) return
      try {
        const offer = await invokeHost<Offer>('update.check', { timeoutMs: CHECK_TIMEOUT_MS })
        if (!live || downloading.current) return
        // The latest offer replaces the previous one.
        setState(offer.available && offer.version ? { path: 'official', version: offer.version, downloading: false, percent: 0, error: '' } : null)
      } catch {
        console.error('Could not check for updates')
      }
    }
    const pollDeveloper = async () => {
      try {
        const ready = await invokeHost<boolean>('update_ready')
        if (live && ready) setState((s) => (s?.path === 'developer' ? s : { path: 'developer', error: '' }))
      } catch {
        // Failures are ignored: the next poll asks again.
      }
    }
    invokeHost<boolean>('is_developer_copy')
      .then((developer) => {
        if (!live) return
        const run = developer ? pollDeveloper : checkOfficial
        void run()
        timer = setInterval(() => void run(), developer ? DEVELOPER_POLL_MS : CHECK_EVERY_MS)
      })
      .catch(() => {
        // Without the answer neither path runs.
      })
    return () => {
      live = false
      if (timer) clearInterval(timer)
    }
  }, [])

  const updateNow = useCallback(async () => {
    if (state?.path !== 'official' || downloading.current) return
    downloading.current = true
    setState({ ...state, downloading: true, percent: 0, error: '' })
    const off = onHostEvent('update-progress', (data) => {
      const { received, total } = (data ?? {}) as { received?: number; total?: number }
      const percent = downloadPercent(received ?? 0, total ?? 0)
      setState((s) => (s?.path === 'official' ? { ...s, percent } : s))
    })
    try {
      await invokeHost('update.install')
      off()
      // The new copy is in place: start it and end this one.
      await invokeHost('restart_into_update')
    } catch (e) {
      off()
      downloading.current = false
      const error = e instanceof Error ? e.message : String(e)
      setState((s) => (s?.path === 'official' ? { ...s, downloading: false, error: installFailure(error) } : s))
    }
  }, [state])

  const restartNow = useCallback(async () => {
    try {
      await invokeHost('restart_into_update')
    } catch (e) {
      const error = e instanceof Error ? e.message : String(e)
      setState((s) => (s?.path === 'developer' ? { ...s, error: restartFailure(error) } : s))
    }
  }, [])

  if (!state || dismissed) return null
  const content = updateNoticeContent(state)
  const run: Record<UpdateAction, () => void> = {
    update: () => void updateNow(),
    restart: () => void restartNow(),
    later: () => setDismissed(true),
  }
  return {
    id: 'update',
    icon: '⬆️',
    title: content.title,
    text: content.text,
    actions: content.actions.map((a) => ({ label: a.label, primary: a.primary, onSelect: run[a.action] })),
  }
}

/** "Refresh Tomelin": restarts into a newer installed copy when one is ready, otherwise reads the page afresh. */
export async function refreshTomelin(): Promise<void> {
  const ready = await invokeHost<boolean>('update_ready').catch(() => false)
  if (ready) {
    try {
      await invokeHost('restart_into_update')
      return
    } catch {
      console.error('Could not restart into the new version; reloading instead')
    }
  }
  window.location.reload()
}
