// The flows around the picture editor: choosing a picture for a book's cover or for the profile, opening
// it in the core, framing it, and storing it; and going back to a book's own cover. Every failure is told
// in a message box and leaves the previous picture in place.
import { useCallback, useRef, useState } from 'react'
import { errorText, invokeHost } from '../bridge/host'
import { showMessage } from '../shell/messageBox'
import { type EditorPicture, PictureEditor } from './PictureEditor'
import { type PickedPicture, pickPicture } from './pickPicture'
import type { PictureArea } from './pictureView'

export const UNREADABLE_PICTURE = "That file couldn't be opened as a picture. Try a JPG, PNG or WebP image."
// The core's text for a file it cannot decode or encode.
const CORE_UNREADABLE = "That file couldn't be opened as a picture."

type Target = { kind: 'cover'; bookId: string } | { kind: 'profile' }

interface Editing {
  target: Target
  picked: PickedPicture
  picture: EditorPicture | null
}

const boxTitle = (target: Target) => (target.kind === 'cover' ? 'Book cover' : 'Profile picture')

export function usePictureEditing(onSaved: () => void | Promise<void>) {
  const [editing, setEditing] = useState<Editing | null>(null)
  const current = useRef<Editing | null>(null)

  const close = useCallback(() => {
    current.current?.picked.done()
    current.current = null
    setEditing(null)
  }, [])

  const unreadable = useCallback(
    (target: Target) => {
      close()
      void showMessage(boxTitle(target), UNREADABLE_PICTURE, 'warning')
    },
    [close],
  )

  const start = useCallback(
    async (target: Target) => {
      let picked: PickedPicture | null
      try {
        picked = await pickPicture()
      } catch (e) {
        void showMessage(boxTitle(target), errorText(e), 'error')
        return
      }
      if (!picked) return
      current.current?.picked.done()
      const state: Editing = { target, picked, picture: null }
      current.current = state
      setEditing(state)
      try {
        const opened = await invokeHost<{ width: number; height: number; picture: string }>('covers.openPicture', {
          path: picked.path,
        })
        if (current.current !== state) return
        const next = { ...state, picture: { width: opened.width, height: opened.height, url: opened.picture } }
        current.current = next
        setEditing(next)
      } catch {
        if (current.current === state) unreadable(target)
      }
    },
    [unreadable],
  )

  const save = useCallback(
    async (area: PictureArea) => {
      const state = current.current
      if (!state) return
      const { target, picked } = state
      try {
        if (target.kind === 'cover') await invokeHost('covers.save', { bookId: target.bookId, path: picked.path, area })
        else await invokeHost('profile.savePicture', { path: picked.path, area })
      } catch (e) {
        const message = errorText(e)
        if (message === CORE_UNREADABLE) return unreadable(target)
        close()
        const what = target.kind === 'cover' ? 'cover' : 'picture'
        void showMessage(boxTitle(target), `Couldn't save the ${what}: ${message}`, 'error')
        return
      }
      close()
      await onSaved()
    },
    [close, unreadable, onSaved],
  )

  const pickCover = useCallback((bookId: string) => void start({ kind: 'cover', bookId }), [start])
  const pickProfilePicture = useCallback(() => void start({ kind: 'profile' }), [start])

  const restoreOwnCover = useCallback(
    async (bookId: string) => {
      try {
        const { restored } = await invokeHost<{ restored: boolean }>('covers.restoreOwn', { bookId })
        if (!restored) {
          await showMessage('Book cover', 'This book has no cover picture of its own. You can choose another picture instead.')
          return
        }
      } catch (e) {
        void showMessage('Book cover', `Couldn't read the book's cover: ${errorText(e)}`, 'error')
        return
      }
      await onSaved()
    },
    [onSaved],
  )

  const editor = editing && (
    <PictureEditor
      shape={editing.target.kind === 'cover' ? 'book' : 'round'}
      picture={editing.picture}
      onSave={save}
      onUnreadable={() => unreadable(editing.target)}
      onClose={close}
    />
  )

  return { pickCover, pickProfilePicture, restoreOwnCover, editing: editing !== null, editor }
}
