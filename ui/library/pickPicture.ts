// Choosing a picture for a cover or the profile: the system's picture chooser in the desktop window; in a
// web browser the browser's own, whose file is then sent to the program and staged in its data folder.
// Either way the core reads the picture from a path.
import { invokeHost, isBrowserMode, uploadFile } from '../bridge/host'

export const PICTURE_TYPES = 'image/png,image/jpeg,image/webp,image/gif,image/bmp'
const PICTURE_EXTENSIONS = ['png', 'jpg', 'jpeg', 'webp', 'gif', 'bmp']

/** A chosen picture: its path for the core, and `done` to call once it is no longer needed. */
export interface PickedPicture {
  path: string
  done: () => void
}

/** Answers null when the reader chose nothing. */
export async function pickPicture(): Promise<PickedPicture | null> {
  let picked: string | string[] | null
  try {
    picked = await invokeHost<string | string[] | null>('plugin:dialog|open', {
      multiple: false,
      title: 'Choose a picture',
      filters: [{ name: 'Pictures', extensions: PICTURE_EXTENSIONS }],
    })
  } catch (e) {
    if (!isBrowserMode()) throw e
    return pickInBrowser()
  }
  const path = Array.isArray(picked) ? picked[0] : picked
  return path ? { path, done: () => {} } : null
}

async function pickInBrowser(): Promise<PickedPicture | null> {
  const file = await new Promise<File | null>((resolve) => {
    const input = document.createElement('input')
    input.type = 'file'
    input.accept = PICTURE_TYPES
    input.style.display = 'none'
    const finish = (f: File | null) => {
      input.remove()
      resolve(f)
    }
    input.addEventListener('cancel', () => finish(null))
    input.addEventListener('change', () => finish(input.files?.[0] ?? null))
    document.body.appendChild(input)
    input.click()
  })
  if (!file) return null
  const batch = crypto.randomUUID()
  const path = await uploadFile(file, file.name, batch, '', () => {}).done
  return {
    path,
    done: () => void invokeHost('plugin:fs|remove', { path: `uploads/${batch}`, recursive: true }).catch(() => {}),
  }
}
