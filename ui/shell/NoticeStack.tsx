// The corner notice stack: one container at the lower right of the window, 4 rem above the bottom, its
// right offset from `--tomely-corner-right` (1 rem unless a side panel is open), at most 20 rem wide,
// newest at the bottom. Import progress, timer prompts, study notices, achievement toasts and the pacer
// panel render into it with <CornerNotice>.
import type { ReactNode } from 'react'
import { createPortal } from 'react-dom'

const STACK_ID = 'corner-notices'

function stackElement(): HTMLElement {
  let el = document.getElementById(STACK_ID)
  if (!el) {
    el = document.createElement('div')
    el.id = STACK_ID
    el.className = 'corner-notices'
    el.setAttribute('aria-live', 'polite')
    document.body.appendChild(el)
  }
  return el
}

/** One notice in the corner stack; later notices stand below earlier ones. */
export function CornerNotice({ children, className }: { children: ReactNode; className?: string }) {
  return createPortal(
    <div className={`corner-notice${className ? ` ${className}` : ''}`} role="status">
      {children}
    </div>,
    stackElement(),
  )
}

/** Side panels that cover the right edge move the stack clear of them. */
export function setCornerRight(value: string | null): void {
  if (value === null) document.documentElement.style.removeProperty('--tomely-corner-right')
  else document.documentElement.style.setProperty('--tomely-corner-right', value)
}
