// The celebration layer over every screen, once levels exist. Its code loads after the first screen is
// drawn, so the start runs only the library's.
import { useEffect, useState } from 'react'
import { hasFeature } from './features'
import { loadScreen, loadedScreen } from './screens'

export function Celebrations({ onOpenTrophies }: { onOpenTrophies: () => void }) {
  const [module, setModule] = useState(() => loadedScreen('celebrations'))
  useEffect(() => {
    if (module || !hasFeature('levels')) return
    let live = true
    const timer = window.setTimeout(() => {
      loadScreen('celebrations').then(
        (m) => live && setModule(m),
        () => console.error('Could not update achievements'),
      )
    }, 0)
    return () => {
      live = false
      window.clearTimeout(timer)
    }
  }, [module])
  if (!module || !hasFeature('levels')) return null
  const { CelebrationLayer } = module
  return <CelebrationLayer onOpenTrophies={onOpenTrophies} />
}
