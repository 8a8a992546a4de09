// What the first screen needs from the core, asked for as soon as the page starts: the library's view,
// which also answers whether the welcome goal dialog is due (no goal was ever set). The call runs while the
// interface's code still loads, so that the library usually draws in the first render, without a splash.
import { errorText } from '../bridge/host'
import type { FirstLibraryView } from '../library/LibraryPage'
import { loadLibraryView } from '../library/libraryView'
import { libraryViewArgs } from '../library/pageState'

export interface FirstScreen {
  needsGoal: boolean
  first: FirstLibraryView
}

let pending: Promise<FirstScreen> | null = null
let settled: FirstScreen | null = null

/**
 * Starts the call (once per page) and answers its outcome. A failed call counts as "a goal exists", so
 * that it never blocks the start, and the library shows why it could not open.
 */
export function startFirstScreen(): Promise<FirstScreen> {
  pending ??= loadLibraryView(true, libraryViewArgs()).then(
    (view): FirstScreen => (settled = { needsGoal: view.needsGoal, first: { kind: 'ready', view } }),
    (e): FirstScreen => {
      console.error('Could not check the daily goal')
      return (settled = { needsGoal: false, first: { kind: 'failed', message: errorText(e) } })
    },
  )
  return pending
}

/** The outcome when the call has already answered, else null. */
export function settledFirstScreen(): FirstScreen | null {
  return settled
}
