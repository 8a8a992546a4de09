// The update notice's words and buttons for each state of the two update paths: an official copy offered a
// newer release (download and install, then restart), and a developer copy whose installed program changed
// (restart into it). Kept apart from the page so the texts can be checked as a table.

export type UpdateAction = 'update' | 'restart' | 'later'

export interface UpdateNoticeContent {
  title: string
  text: string
  actions: { label: string; action: UpdateAction; primary: boolean }[]
}

export type UpdateState =
  | { path: 'official'; version: string; downloading: boolean; percent: number; error: string }
  | { path: 'developer'; error: string }

export function updateNoticeContent(state: UpdateState): UpdateNoticeContent {
  const withError = (text: string) => (state.error ? `${text}\n${state.error}` : text)
  if (state.path === 'developer') {
    return {
      title: 'Tomelin was updated',
      text: withError('Restart to use the new version.'),
      actions: [
        { label: 'Restart now', action: 'restart', primary: true },
        { label: 'Later', action: 'later', primary: false },
      ],
    }
  }
  return {
    title: `Tomelin ${state.version} is available`,
    text: withError(state.downloading ? `Downloading… ${state.percent}%` : 'Update now to get the newest version.'),
    actions: state.downloading
      ? []
      : [
          { label: 'Update now', action: 'update', primary: true },
          { label: 'Later', action: 'later', primary: false },
        ],
  }
}

/** The download's percent: 0 while the total is not known. */
export function downloadPercent(received: number, total: number): number {
  return total > 0 ? Math.min(100, Math.round((received / total) * 100)) : 0
}

export const installFailure = (error: string) => `The update could not be installed (${error}). Please try again later.`
export const restartFailure = (error: string) => `Could not restart (${error}). Close Tomelin and open it again.`
