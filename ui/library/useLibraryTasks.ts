// The library page's long tasks: adding a batch of books (finding, adding one file after the other, the
// summary notice and the title check) and sorting the library onto its shelves. Only one progress shows
// at a time; the core does the work and reports progress as events.
//
// Books come as paths from the desktop window's file chooser and drops. In a web browser (browser mode)
// they come from the browser's own file chooser and the page's drop events as files: these are first
// copied into the program (the "Copying" progress), then the copies go through the same import.
import { useCallback, useEffect, useRef, useState } from 'react'
import { flushSync } from 'react-dom'
import { errorText, invokeHost, isBrowserMode, onHostEvent, type Upload, uploadFile, UploadStopped } from '../bridge/host'
import { droppedItems, type GivenItem, isBookName, pickInBrowser, worthSending } from './browserFiles'
import {
  addedTitles,
  BOOK_EXTENSIONS,
  type BookImportResult,
  busyDropNote,
  FOLDER_DIALOG_TITLE,
  type FoundTitle,
  type ImportNotice,
  nextProgress,
  notSentNote,
  type Progress,
} from './importTexts'

export const AUTO_SORT_VERSION = '3'

export interface LibraryTasks {
  progress: Progress | null
  notice: ImportNotice | null
  titleCheck: FoundTitle[] | null
  busy: boolean
  // Files are dragged over the page: the drop overlay shows.
  dropping: boolean
  addPaths(paths: string[]): Promise<void>
  chooseFiles(): Promise<void>
  chooseFolder(): Promise<void>
  // The file of one To Read entry: chosen, added, and the entry linked to the book.
  chooseFileFor(entry: { id: string; title: string }): Promise<void>
  stopImport(): void
  sortLibrary(): Promise<void>
  showNotice(notice: ImportNotice | null): void
  closeTitleCheck(): void
}

interface DragDrop {
  type: 'enter' | 'over' | 'leave' | 'drop'
  paths?: string[]
}

// One file on its way to the program: which given item it belongs to, and what is sent (the bytes of a
// book; nothing for a file the import turns away by its name without reading it).
interface Sending {
  item: number
  name: string
  folder: string
  body: Blob
}

// The staged copy of a folder's file → the staged folder itself: "<…>/uploads/<batch>/My Books/sub/a.epub"
// with the folder "My Books/sub" gives "<…>/uploads/<batch>/My Books".
function stagedTop(path: string, folder: string): string {
  const depth = folder.split('/').length
  return path.split('/').slice(0, -depth).join('/')
}

export function useLibraryTasks(reload: () => Promise<void> | void): LibraryTasks {
  const [progress, setProgress] = useState<Progress | null>(null)
  const [notice, setNotice] = useState<ImportNotice | null>(null)
  const [titleCheck, setTitleCheck] = useState<FoundTitle[] | null>(null)
  const [dropping, setDropping] = useState(false)
  // Which task owns the progress; events of another task are not shown.
  const running = useRef<'import' | 'sort' | null>(null)
  // Notes for drops that came while a task ran: shown at once and kept in the task's final notice.
  const lateNotes = useRef<string[]>([])
  // Browser mode: the file being sent, and whether the reader stopped sending.
  const sending = useRef<Upload | null>(null)
  const stopSending = useRef(false)
  // The To Read entry whose file is being added, if that is what the import is for.
  const forEntry = useRef<{ id: string; title: string } | null>(null)
  const reloadRef = useRef(reload)
  reloadRef.current = reload

  useEffect(() => {
    const offImport = onHostEvent('import-progress', (data) => {
      if (running.current !== 'import') return
      const d = data as Progress
      setProgress((before) => nextProgress(before, { label: d.label, done: d.done, total: d.total, current: d.current ?? null }))
    })
    const offSort = onHostEvent('genres.sort-progress', (data) => {
      if (running.current !== 'sort') return
      const d = data as { done: number; total: number }
      setProgress({ label: 'Sorting', done: d.done, total: d.total, current: null })
    })
    return () => {
      offImport()
      offSort()
    }
  }, [])

  // The task's notice, with the notes of drops that came while it ran.
  const finishNotice = useCallback((n: ImportNotice | null) => {
    const late = lateNotes.current
    lateNotes.current = []
    if (late.length === 0) setNotice(n)
    else setNotice({ added: n?.added ?? 0, message: n?.message, notes: [...(n?.notes ?? []), ...late] })
  }, [])

  // A drop while a task runs is not added; the reader is told why at once.
  const refuseDrop = useCallback(() => {
    const note = busyDropNote(running.current === 'sort' ? 'sort' : 'import')
    if (!lateNotes.current.includes(note)) lateNotes.current = [...lateNotes.current, note]
    setNotice({ added: 0, notes: lateNotes.current })
  }, [])

  // The import of paths, once the task is marked running and the notice cleared. Extra notes (files that
  // could not be sent) follow the import's own notes.
  const importPaths = useCallback(async (paths: string[], notSent: number, extraNotes: string[]) => {
    // "Looking for books…" is on screen before the core starts, so it shows even when the first file's
    // progress follows at once.
    flushSync(() => setProgress({ label: 'Finding', done: 0, total: 0, current: null }))
    let found: FoundTitle[] = []
    let result: ImportNotice
    try {
      if (paths.length === 0 && notSent === 0 && extraNotes.length > 0) {
        result = { added: 0, notes: extraNotes }
      } else {
        const args: Record<string, unknown> = notSent > 0 ? { paths, notSent } : { paths }
        const answer = await invokeHost<{ results: BookImportResult[]; notice: ImportNotice }>('library.import', args)
        result = { ...answer.notice, notes: [...answer.notice.notes, ...extraNotes] }
        found = addedTitles(answer.results)
        const entry = forEntry.current
        const first = answer.results[0]
        if (entry && first?.bookId && (first.status === 'added' || first.status === 'duplicate')) {
          await invokeHost('toread.link', { id: entry.id, bookId: first.bookId })
          result = {
            added: 0,
            notes: extraNotes,
            message:
              first.status === 'added'
                ? `✅ Added “${entry.title}” and linked it to your To Read list.`
                : `✅ “${entry.title}” was already in your library; it’s now linked to your To Read list.`,
          }
        }
      }
    } catch (e) {
      result = { added: 0, notes: [...extraNotes, errorText(e)] }
    } finally {
      running.current = null
      setProgress(null)
    }
    finishNotice(result)
    await reloadRef.current()
    if (found.length > 0) setTitleCheck(found)
  }, [finishNotice])

  const addPaths = useCallback(
    async (paths: string[]) => {
      if (paths.length === 0) return
      if (running.current) return refuseDrop()
      running.current = 'import'
      flushSync(() => setNotice(null))
      await importPaths(paths, 0, [])
    },
    [importPaths, refuseDrop],
  )

  // Browser mode: sends the given files to the program one after the other, then imports the copies in
  // the order given, and finally removes the copies.
  const addGiven = useCallback(
    async (items: GivenItem[]) => {
      if (items.length === 0) return
      if (running.current) return refuseDrop()
      running.current = 'import'
      stopSending.current = false
      const batch = crypto.randomUUID()
      const queue: Sending[] = []
      items.forEach((item, i) => {
        if (item.kind === 'file') {
          // The import turns away a file that is no book by its name alone, without reading it.
          const body = isBookName(item.file.name) ? item.file : new Blob([])
          queue.push({ item: i, name: item.file.name, folder: '', body })
        } else {
          for (const f of item.files.filter(worthSending)) queue.push({ item: i, name: f.file.name, folder: f.folder, body: f.file })
        }
      })
      const totalBytes = queue.reduce((sum, q) => sum + q.body.size, 0)
      const copying = (done: number, current: string | null, sent: number): Progress => ({
        label: 'Copying',
        done,
        total: queue.length,
        current,
        sent,
        totalBytes,
      })
      flushSync(() => {
        setNotice(null)
        setProgress(copying(0, null, 0))
      })

      const staged: string[][] = items.map(() => [])
      const notes: string[] = []
      let sentBefore = 0
      let notSent = 0
      for (let i = 0; i < queue.length; i++) {
        const q = queue[i]
        if (stopSending.current) {
          notSent = queue.length - i
          break
        }
        setProgress(copying(i, q.name, sentBefore))
        try {
          const upload = uploadFile(q.body, q.name, batch, q.folder, (bytes) =>
            setProgress((p) => (p?.label === 'Copying' ? { ...p, sent: sentBefore + bytes } : p)),
          )
          sending.current = upload
          const path = await upload.done
          const item = items[q.item]
          const given = item.kind === 'folder' && q.folder ? stagedTop(path, q.folder) : path
          if (!staged[q.item].includes(given)) staged[q.item].push(given)
        } catch (e) {
          if (e instanceof UploadStopped) {
            notSent = queue.length - i
            break
          }
          notes.push(notSentNote(q.name, errorText(e)))
        } finally {
          sending.current = null
        }
        sentBefore += q.body.size
      }
      const anyStaged = staged.some((paths) => paths.length > 0)
      await importPaths(staged.flat(), notSent, notes)
      if (anyStaged) {
        invokeHost('plugin:fs|remove', { path: `uploads/${batch}`, recursive: true }).catch((e) =>
          console.error('Could not remove the copies of added books', e),
        )
      }
    },
    [importPaths, refuseDrop],
  )

  // The host's file chooser; in a web browser, where the program has no chooser of its own, the browser's.
  const choose = useCallback(
    async (args: Record<string, unknown>, folder: boolean, one = false) => {
      let picked: string[] | string | null
      try {
        picked = await invokeHost<string[] | string | null>('plugin:dialog|open', args)
      } catch (e) {
        if (isBrowserMode()) return addGiven((await pickInBrowser(folder, one)).slice(0, one ? 1 : undefined))
        setNotice({ added: 0, notes: [errorText(e)] })
        return
      }
      if (picked) await addPaths((Array.isArray(picked) ? picked : [picked]).slice(0, one ? 1 : undefined))
    },
    [addPaths, addGiven],
  )

  const chooseFiles = useCallback(
    () => choose({ multiple: true, filters: [{ name: 'Books', extensions: BOOK_EXTENSIONS }] }, false),
    [choose],
  )

  const chooseFolder = useCallback(() => choose({ directory: true, title: FOLDER_DIALOG_TITLE }, true), [choose])

  const chooseFileFor = useCallback(
    async (entry: { id: string; title: string }) => {
      if (running.current) return refuseDrop()
      forEntry.current = entry
      try {
        await choose(
          { multiple: false, title: `The file for “${entry.title}”`, filters: [{ name: 'Books', extensions: BOOK_EXTENSIONS }] },
          false,
          true,
        )
      } finally {
        forEntry.current = null
      }
    },
    [choose, refuseDrop],
  )

  // Files and folders dragged onto the window: the desktop window reports them as host events with paths;
  // in a web browser the page's own drag events carry the files.
  useEffect(() => {
    const offHost = onHostEvent('drag-drop', (data) => {
      const d = data as DragDrop
      if (d.type === 'enter' || d.type === 'over') setDropping(!running.current)
      else if (d.type === 'leave') setDropping(false)
      else if (d.type === 'drop') {
        setDropping(false)
        if (d.paths && d.paths.length > 0) void addPaths(d.paths)
      }
    })
    if (!isBrowserMode()) return offHost
    const carriesFiles = (e: DragEvent) => e.dataTransfer?.types.includes('Files') ?? false
    let depth = 0
    const onEnter = (e: DragEvent) => {
      if (!carriesFiles(e)) return
      e.preventDefault()
      depth++
      setDropping(!running.current)
    }
    const onOver = (e: DragEvent) => {
      if (!carriesFiles(e)) return
      // Without this the browser would open the file in place of the program.
      e.preventDefault()
      if (e.dataTransfer) e.dataTransfer.dropEffect = 'copy'
    }
    const onLeave = (e: DragEvent) => {
      if (!carriesFiles(e)) return
      depth = Math.max(0, depth - 1)
      if (depth === 0) setDropping(false)
    }
    const onDrop = (e: DragEvent) => {
      if (!carriesFiles(e) || !e.dataTransfer) return
      e.preventDefault()
      depth = 0
      setDropping(false)
      if (running.current) return refuseDrop()
      void droppedItems(e.dataTransfer).then(addGiven)
    }
    window.addEventListener('dragenter', onEnter)
    window.addEventListener('dragover', onOver)
    window.addEventListener('dragleave', onLeave)
    window.addEventListener('drop', onDrop)
    return () => {
      offHost()
      window.removeEventListener('dragenter', onEnter)
      window.removeEventListener('dragover', onOver)
      window.removeEventListener('dragleave', onLeave)
      window.removeEventListener('drop', onDrop)
    }
  }, [addPaths, addGiven, refuseDrop])

  const stopImport = useCallback(() => {
    if (sending.current || running.current === 'import') {
      stopSending.current = true
      sending.current?.abort()
    }
    invokeHost('library.stopImport').catch((e) => console.error('Could not stop adding books', e))
  }, [])

  const sortLibrary = useCallback(async () => {
    if (running.current) return
    running.current = 'sort'
    setProgress({ label: 'Sorting', done: 0, total: 0, current: null })
    let result: ImportNotice | null = null
    // A sort that moved no book leaves the view as it was.
    let changed = true
    try {
      const answer = await invokeHost<{ moved?: number; message?: string; ignored?: boolean }>('genres.sortLibrary')
      if (!answer?.ignored && answer?.message) result = { added: 0, notes: [], message: answer.message }
      changed = !answer?.ignored && (answer?.moved ?? 1) > 0
    } catch (e) {
      const text = errorText(e)
      result = { added: 0, notes: [text.startsWith('Couldn’t sort') || text.startsWith("Couldn't sort") ? text : `Couldn't sort your books (${text}).`] }
    } finally {
      running.current = null
      setProgress(null)
    }
    if (result || lateNotes.current.length > 0) finishNotice(result)
    if (changed) await reloadRef.current()
  }, [finishNotice])

  return {
    progress,
    notice,
    titleCheck,
    busy: progress !== null,
    dropping,
    addPaths,
    chooseFiles,
    chooseFolder,
    chooseFileFor,
    stopImport,
    sortLibrary,
    showNotice: setNotice,
    closeTitleCheck: useCallback(() => setTitleCheck(null), []),
  }
}
