// Books chosen or dropped in a web browser (browser mode): the page holds File objects, not paths. They are
// gathered here as the reader gave them (single files, or folders with the files inside them) and sent to
// the program, which stages them in its data folder; the staged paths then go through the same import as
// paths chosen in the desktop window.
import { BOOK_EXTENSIONS } from './importTexts'

/** One file inside a chosen or dropped folder: `folder` is its folder from the chosen one down ("My Books/sub"). */
export interface FolderFile {
  file: File
  folder: string
}

/** What the reader gave, in order: single files, and folders (walked with their subfolders). */
export type GivenItem = { kind: 'file'; file: File } | { kind: 'folder'; name: string; files: FolderFile[] }

export function isBookName(name: string): boolean {
  const dot = name.lastIndexOf('.')
  return dot >= 0 && BOOK_EXTENSIONS.includes(name.slice(dot + 1).toLowerCase())
}

/**
 * Whether a file inside a folder is worth sending: the folder walk only ever imports books and never looks
 * into hidden files or folders, so the rest stays on the reader's disk.
 */
export function worthSending(f: FolderFile): boolean {
  const parts = [...f.folder.split('/').filter(Boolean), f.file.name]
  return isBookName(f.file.name) && !parts.some((p) => p.startsWith('.'))
}

/** The browser's own file chooser: several book files, or one folder. Answers nothing when cancelled. */
export function pickInBrowser(folder: boolean, one = false): Promise<GivenItem[]> {
  return new Promise((resolve) => {
    const input = document.createElement('input')
    input.type = 'file'
    input.multiple = !one
    if (folder) input.webkitdirectory = true
    else input.accept = BOOK_EXTENSIONS.map((e) => `.${e}`).join(',')
    input.style.display = 'none'
    const finish = (items: GivenItem[]) => {
      input.remove()
      resolve(items)
    }
    input.addEventListener('cancel', () => finish([]))
    input.addEventListener('change', () => {
      const files = [...(input.files ?? [])]
      if (!folder) return finish(files.map((file) => ({ kind: 'file', file })))
      finish(folderItems(files))
    })
    document.body.appendChild(input)
    input.click()
  })
}

// A chosen folder arrives as a flat list whose relative paths start with the folder's own name.
function folderItems(files: File[]): GivenItem[] {
  const byTop = new Map<string, FolderFile[]>()
  for (const file of files) {
    const parts = (file.webkitRelativePath || file.name).split('/')
    const top = parts.length > 1 ? parts[0] : ''
    const list = byTop.get(top) ?? []
    list.push({ file, folder: parts.slice(0, -1).join('/') })
    byTop.set(top, list)
  }
  return [...byTop].map(([name, list]) => ({ kind: 'folder', name, files: list }))
}

/**
 * The files and folders of a drop. The drop's entries are taken at once (the browser empties the drop's
 * data when its event ends); folders are then read with their subfolders.
 */
export async function droppedItems(data: DataTransfer): Promise<GivenItem[]> {
  const entries: (FileSystemEntry | File)[] = []
  const items = data.items ? [...data.items] : []
  if (items.length > 0) {
    for (const item of items) {
      if (item.kind !== 'file') continue
      const entry = item.webkitGetAsEntry?.()
      const file = item.getAsFile()
      if (entry?.isDirectory) entries.push(entry)
      else if (file) entries.push(file)
    }
  } else {
    entries.push(...data.files)
  }
  const out: GivenItem[] = []
  for (const entry of entries) {
    if (entry instanceof File) out.push({ kind: 'file', file: entry })
    else {
      const files: FolderFile[] = []
      await walk(entry as FileSystemDirectoryEntry, entry.name, files)
      out.push({ kind: 'folder', name: entry.name, files })
    }
  }
  return out
}

async function walk(dir: FileSystemDirectoryEntry, folder: string, out: FolderFile[]): Promise<void> {
  const reader = dir.createReader()
  for (;;) {
    // A reader answers a folder's entries a part at a time, and nothing once all were given.
    const part = await new Promise<FileSystemEntry[]>((resolve) => reader.readEntries(resolve, () => resolve([])))
    if (part.length === 0) return
    for (const entry of part) {
      if (entry.name.startsWith('.')) continue
      if (entry.isDirectory) await walk(entry as FileSystemDirectoryEntry, `${folder}/${entry.name}`, out)
      else {
        const file = await new Promise<File | null>((resolve) => (entry as FileSystemFileEntry).file(resolve, () => resolve(null)))
        if (file) out.push({ file, folder })
      }
    }
  }
}
