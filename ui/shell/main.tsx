// Start of the user interface: fonts and styles, the appearance before anything is drawn, the host
// connection, then the application root in #root.
import '@fontsource-variable/manrope'
import './styles.css'
import { StrictMode } from 'react'
import { createRoot } from 'react-dom/client'
import { startHost } from '../bridge/host'
import { startAppearance } from './appearance'
import { App } from './App'

startHost()
startAppearance()
createRoot(document.getElementById('root')!).render(
  <StrictMode>
    <App />
  </StrictMode>,
)
