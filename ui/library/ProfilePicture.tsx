// The reader's profile picture: shown in a circle on the reader's menu button (a neutral silhouette when
// there is none), and the editable form in Settings that picks one with the round editor or removes it.
import { useEffect, useState } from 'react'
import { errorText, invokeHost, onHostEvent } from '../bridge/host'
import { showMessage } from '../shell/messageBox'
import { usePictureEditing } from './usePictureEditing'

const changed = new Set<() => void>()

/** Tells every view showing the picture to read it again. */
function announceChange() {
  for (const listener of changed) listener()
}

/** The stored picture as a data URL, or null for none; follows every change. */
export function useProfilePicture(): string | null {
  const [picture, setPicture] = useState<string | null>(null)
  useEffect(() => {
    let live = true
    const read = () =>
      invokeHost<string | null>('settings.get', { key: 'profile_picture' }).then(
        (value) => live && setPicture(value ? value : null),
        () => console.error('Could not read the profile picture'),
      )
    void read()
    changed.add(read)
    const off = onHostEvent('profile-picture', read)
    return () => {
      live = false
      changed.delete(read)
      off()
    }
  }, [])
  return picture
}

function Silhouette() {
  return (
    <svg viewBox="0 0 32 32" aria-hidden="true" className="profile-silhouette">
      <circle cx="16" cy="12.5" r="5.5" />
      <path d="M5.5 28c1.2-5.6 5.4-8.5 10.5-8.5s9.3 2.9 10.5 8.5z" />
    </svg>
  )
}

export function ProfileAvatar({ picture, size = 28 }: { picture: string | null; size?: number }) {
  return (
    <span className="profile-avatar" style={{ width: size, height: size }}>
      {picture ? <img src={picture} alt="" /> : <Silhouette />}
    </span>
  )
}

/** The editable form: a click picks a new picture; "Remove" asks first. */
export function ProfilePictureSetting() {
  const picture = useProfilePicture()
  const pictures = usePictureEditing(announceChange)
  const remove = async () => {
    let yes = false
    try {
      yes = await invokeHost<boolean>('plugin:dialog|ask', {
        title: 'Profile picture',
        kind: 'warning',
        okLabel: 'Remove',
        cancelLabel: 'Keep',
        message: 'Remove your profile picture?',
      })
    } catch (e) {
      void showMessage('Profile picture', errorText(e), 'error')
      return
    }
    if (!yes) return
    try {
      await invokeHost('profile.removePicture')
      announceChange()
    } catch (e) {
      void showMessage('Profile picture', `Couldn't save the picture: ${errorText(e)}`, 'error')
    }
  }
  return (
    <div className="settings-item profile-picture-setting">
      <span className="settings-switch-label">Profile picture</span>
      <div className="settings-row">
        <button
          type="button"
          className="profile-picture-button"
          title={picture ? 'Change profile picture' : 'Add a profile picture'}
          aria-label={picture ? 'Change profile picture' : 'Add a profile picture'}
          onClick={pictures.pickProfilePicture}
        >
          <ProfileAvatar picture={picture} size={56} />
          <span className="profile-picture-hover" aria-hidden="true">
            {pictures.editing ? '…' : picture ? 'Change' : 'Add photo'}
          </span>
        </button>
        {picture && (
          <button type="button" className="button ghost" onClick={() => void remove()}>
            Remove
          </button>
        )}
      </div>
      {pictures.editor}
    </div>
  )
}
