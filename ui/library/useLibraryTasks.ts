// The library page's long tasks: adding a batch of books (finding, adding one file after the other, the
// summary notice and the title check) and sorting the library onto its shelves. Only one progress shows
// at a time; the core does the work and reports progress as events.
import { useCallback, useEffect, useRef, useState } from 'react'
import { flushSync } from 'react-dom'
import { errorText, invokeHost, onHostEvent } from '../bridge/host'
import {
  addedTitles,
  BOOK_EXTENSIONS,
  type BookImportResult,
  FOLDER_DIALOG_TITLE,
  type FoundTitle,
  type ImportNotice,
  nextProgress,
  type Progress,
} from './importTexts'

export const AUTO_SORT_VERSION = '3'

export interface LibraryTasks {
  progress: Progress | null
  notice: ImportNotice | null
  titleCheck: FoundTitle[] | null
  busy: boolean
  addPaths(paths: string[]): Promise<void>
  chooseFiles(): Promise<void>
  chooseFolder(): Promise<void>
  stopImport(): void
  sortLibrary(): Promise<void>
  showNotice(notice: ImportNotice | null): void
  closeTitleCheck(): void
}

export function useLibraryTasks(reload: () => Promise<void> | void): LibraryTasks {
  const [progress, setProgress] = useState<Progress | null>(null)
  const [notice, setNotice] = useState<ImportNotice | null>(null)
  const [titleCheck, setTitleCheck] = useState<FoundTitle[] | null>(null)
  // Which task owns the progress; events of another task are not shown.
  const running = useRef<'import' | 'sort' | null>(null)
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

  const addPaths = useCallback(async (paths: string[]) => {
    if (running.current || paths.length === 0) return
    running.current = 'import'
    // "Looking for books…" is on screen before the core starts, so it shows even when the first file's
    // progress follows at once.
    flushSync(() => {
      setNotice(null)
      setProgress({ label: 'Finding', done: 0, total: 0, current: null })
    })
    let found: FoundTitle[] = []
    try {
      const answer = await invokeHost<{ results: BookImportResult[]; notice: ImportNotice }>('library.import', { paths })
      setNotice(answer.notice)
      found = addedTitles(answer.results)
    } catch (e) {
      setNotice({ added: 0, notes: [errorText(e)] })
    } finally {
      running.current = null
      setProgress(null)
    }
    await reloadRef.current()
    if (found.length > 0) setTitleCheck(found)
  }, [])

  const chooseFiles = useCallback(async () => {
    try {
      const picked = await invokeHost<string[] | string | null>('plugin:dialog|open', {
        multiple: true,
        filters: [{ name: 'Books', extensions: BOOK_EXTENSIONS }],
      })
      if (picked) await addPaths(Array.isArray(picked) ? picked : [picked])
    } catch (e) {
      setNotice({ added: 0, notes: [errorText(e)] })
    }
  }, [addPaths])

  const chooseFolder = useCallback(async () => {
    try {
      const picked = await invokeHost<string | string[] | null>('plugin:dialog|open', {
        directory: true,
        title: FOLDER_DIALOG_TITLE,
      })
      if (picked) await addPaths(Array.isArray(picked) ? picked : [picked])
    } catch (e) {
      setNotice({ added: 0, notes: [errorText(e)] })
    }
  }, [addPaths])

  const stopImport = useCallback(() => {
    invokeHost('library.stopImport').catch((e) => console.error('Could not stop adding books', e))
  }, [])

  const sortLibrary = useCallback(async () => {
    if (running.current) return
    running.current = 'sort'
    setProgress({ label: 'Sorting', done: 0, total: 0, current: null })
    try {
      const answer = await invokeHost<{ moved?: number; message?: string; ignored?: boolean }>('genres.sortLibrary')
      if (!answer?.ignored && answer?.message) setNotice({ added: 0, notes: [], message: answer.message })
    } catch (e) {
      const text = errorText(e)
      setNotice({ added: 0, notes: [text.startsWith('Couldn’t sort') || text.startsWith("Couldn't sort") ? text : `Couldn't sort your books (${text}).`] })
    } finally {
      running.current = null
      setProgress(null)
    }
    await reloadRef.current()
  }, [])

  return {
    progress,
    notice,
    titleCheck,
    busy: progress !== null,
    addPaths,
    chooseFiles,
    chooseFolder,
    stopImport,
    sortLibrary,
    showNotice: setNotice,
    closeTitleCheck: useCallback(() => setTitleCheck(null), []),
  }
}
