// What the first screen needs from the core, asked for as soon as the page starts: the library's view,
// which also answers whether the welcome goal dialog is due (no goal was ever set) and whether the cloud is
// set up (then the start-up gate goes through the account before the library shows). The call runs while
// the interface's code still loads, so that without a cloud the library usually draws in the first render,
// without a splash.
import { errorText } from '../bridge/host'
import type { FirstLibraryView } from '../library/LibraryPage'
import { loadLibraryView } from '../library/libraryView'
import { libraryViewArgs } from '../library/pageState'

export interface FirstScreen {
  needsGoal: boolean
  first: FirstLibraryView
  /** null when the call failed and could not say */
  cloudConfigured: boolean | null
}

let pending: Promise<FirstScreen> | null = null
let settled: FirstScreen | null = null

/**
 * Starts the call (once per page) and answers its outcome. A failed call counts as "a goal exists", so
 * that it never blocks the start, and the library shows why it could not open.
 */
export function startFirstScreen(): Promise<FirstScreen> {
  pending ??= loadLibraryView(true, libraryViewArgs()).then(
    (view): FirstScreen =>
      (settled = { needsGoal: view.needsGoal, first: { kind: 'ready', view }, cloudConfigured: view.cloudConfigured ?? null }),
    (e): FirstScreen => (settled = failedCheck(e)),
  )
  return pending
}

/** The daily goal check again, once a sync may have brought the goal and the books of another device. */
export function checkAgain(): Promise<FirstScreen> {
  return loadLibraryView(true, libraryViewArgs()).then(
    (view): FirstScreen => ({ needsGoal: view.needsGoal, first: { kind: 'ready', view }, cloudConfigured: true }),
    (e): FirstScreen => failedCheck(e),
  )
}

function failedCheck(e: unknown): FirstScreen {
  console.error('Could not check the daily goal')
  return { needsGoal: false, first: { kind: 'failed', message: errorText(e) }, cloudConfigured: null }
}

/** The outcome when the call has already answered, else null. */
export function settledFirstScreen(): FirstScreen | null {
  return settled
}
