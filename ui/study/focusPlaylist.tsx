// The focus playlist: menu items for the reader's "More tools" and the library's reader menu, the form
// that saves the link, and playing it in a small window of the web browser.
import { type ReactElement, useEffect, useState } from 'react'
import { errorText, invokeHost } from '../bridge/host'
import type { MenuItem } from '../shell/Menu'
import { Dialog } from '../shell/Dialog'

interface Playlist {
  link: string
  kind: 'playlist' | 'video'
  siteUrl: string
}

const WIDTH = 420
const HEIGHT = 640
const MARGIN = 24

// The saved link is read once per page and shared by every menu.
let saved: Promise<Playlist | null> | null = null
const listeners = new Set<(p: Playlist | null) => void>()
function savedPlaylist(): Promise<Playlist | null> {
  saved ??= invokeHost<Playlist | null>('focus.playlist').catch(() => null)
  return saved
}

export async function playFocusPlaylist(siteUrl: string): Promise<void> {
  try {
    await invokeHost('open_in_mini_browser', {
      url: siteUrl,
      width: WIDTH,
      height: HEIGHT,
      x: Math.max(0, Math.round(window.screen.availWidth - WIDTH - MARGIN)),
      y: Math.max(0, Math.round(window.screen.availHeight - HEIGHT - MARGIN)),
    })
  } catch (e) {
    console.error('Opening the playlist normally instead of a small window:', errorText(e))
    invokeHost('plugin:opener|open_url', { url: siteUrl }).catch(() => console.error('Could not open the playlist'))
  }
}

export function useFocusPlaylist(): { playlist: Playlist | null; menuItems: MenuItem[]; form: ReactElement | null } {
  const [playlist, setPlaylist] = useState<Playlist | null>(null)
  const [editing, setEditing] = useState(false)
  useEffect(() => {
    let live = true
    void savedPlaylist().then((p) => live && setPlaylist(p))
    const listen = (p: Playlist | null) => setPlaylist(p)
    listeners.add(listen)
    return () => {
      live = false
      listeners.delete(listen)
    }
  }, [])
  const menuItems: MenuItem[] = playlist
    ? [
        {
          label: '▶ Open focus playlist',
          hint: 'Opens in a small window of your web browser, where you are already signed in to YouTube.',
          onSelect: () => void playFocusPlaylist(playlist.siteUrl),
        },
        { label: '✎ Change playlist link', onSelect: () => setEditing(true) },
      ]
    : [{ label: 'Add your focus playlist (YouTube)', onSelect: () => setEditing(true) }]
  const form = editing ? (
    <FocusPlaylistForm
      initial={playlist?.link ?? ''}
      onClose={() => setEditing(false)}
      onSaved={(p) => {
        saved = Promise.resolve(p)
        for (const listen of listeners) listen(p)
        setEditing(false)
        void playFocusPlaylist(p.siteUrl)
      }}
    />
  ) : null
  return { playlist, menuItems, form }
}

function FocusPlaylistForm({ initial, onClose, onSaved }: { initial: string; onClose: () => void; onSaved: (p: Playlist) => void }) {
  const [link, setLink] = useState(initial)
  const [problem, setProblem] = useState<string | null>(null)
  const save = async () => {
    try {
      onSaved(await invokeHost<Playlist>('focus.savePlaylist', { link }))
    } catch (e) {
      const text = errorText(e)
      if (!text.startsWith('Paste the link')) console.error('Could not save the focus playlist', text)
      setProblem(text)
    }
  }
  return (
    <Dialog title="Focus playlist" size="narrow" onClose={onClose}>
      <p>Paste the link to your focus playlist on YouTube or YouTube Music. It’s saved and reused every time.</p>
      <input
        type="url"
        aria-label="Focus playlist link"
        value={link}
        onChange={(e) => setLink(e.target.value)}
        onKeyDown={(e) => {
          if (e.key === 'Enter') void save()
        }}
      />
      {problem && <p className="study-failure">{problem}</p>}
      <footer className="dialog-actions">
        <button type="button" className="button" onClick={onClose}>
          Cancel
        </button>
        <button type="button" className="button primary" onClick={() => void save()}>
          Save and play
        </button>
      </footer>
    </Dialog>
  )
}
