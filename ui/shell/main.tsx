// Start of the user interface. This small first script connects to the host, applies the appearance and
// asks for the first screen's data at once; the interface's code (React, the styles and fonts, the
// screens), preloaded by the page beside it, then mounts the application root in #root.
import { startHost } from '../bridge/host'
import { preloadPageTurnSound } from '../reader/pageCurl/pageTurnSound'
import { startAppearance } from './appearance'
import { startFirstScreen } from './firstScreen'

startHost()
startAppearance()
void startFirstScreen()
preloadPageTurnSound()
import('./mountApp').catch(() => {
  const root = document.getElementById('root')
  if (root) root.textContent = 'Tomelin could not load its window. Restart Tomelin and try again.'
})
