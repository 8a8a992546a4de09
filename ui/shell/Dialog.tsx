// The modal dialog every screen uses: closed by "✕", a click on the backdrop or Escape. Dialogs stack;
// Escape closes only the one on top. An open dialog carries `data-dialog`, which tells the reader to leave
// keys and wheel alone.
import { type ReactNode, useEffect, useId, useRef } from 'react'
import { createPortal } from 'react-dom'

const stack: symbol[] = []
const closers = new Map<symbol, () => void>()

function onKeyDown(e: KeyboardEvent) {
  if (e.key !== 'Escape' || e.defaultPrevented || stack.length === 0) return
  e.preventDefault()
  closers.get(stack[stack.length - 1])?.()
}

function push(id: symbol, close: () => void) {
  if (stack.length === 0) document.addEventListener('keydown', onKeyDown)
  stack.push(id)
  closers.set(id, close)
}

function remove(id: symbol) {
  const at = stack.indexOf(id)
  if (at >= 0) stack.splice(at, 1)
  closers.delete(id)
  if (stack.length === 0) document.removeEventListener('keydown', onKeyDown)
}

export function isTopDialog(id: symbol): boolean {
  return stack[stack.length - 1] === id
}

const FOCUSABLE = 'button:not([disabled]), [href], input:not([disabled]), select, textarea, [tabindex]:not([tabindex="-1"])'

interface DialogProps {
  title: ReactNode
  onClose: () => void
  children: ReactNode
  // "narrow" for questions, "wide" for forms with several fields.
  size?: 'narrow' | 'normal' | 'wide'
  className?: string
}

export function Dialog({ title, onClose, children, size = 'normal', className }: DialogProps) {
  const titleId = useId()
  const panel = useRef<HTMLDivElement>(null)
  const closeRef = useRef(onClose)
  closeRef.current = onClose

  useEffect(() => {
    const id = Symbol('dialog')
    const before = document.activeElement as HTMLElement | null
    push(id, () => closeRef.current())
    // Focus the first field, else the dialog itself, so keys go to the dialog at once.
    const first = panel.current?.querySelector<HTMLElement>('input, select, textarea')
    ;(first ?? panel.current)?.focus({ preventScroll: true })
    return () => {
      remove(id)
      if (before && before.isConnected) before.focus({ preventScroll: true })
    }
  }, [])

  // Tab stays inside the dialog.
  const keepFocus = (e: React.KeyboardEvent) => {
    if (e.key !== 'Tab' || !panel.current) return
    const items = [...panel.current.querySelectorAll<HTMLElement>(FOCUSABLE)]
    if (items.length === 0) return
    const first = items[0]
    const last = items[items.length - 1]
    if (e.shiftKey && (document.activeElement === first || document.activeElement === panel.current)) {
      e.preventDefault()
      last.focus()
    } else if (!e.shiftKey && document.activeElement === last) {
      e.preventDefault()
      first.focus()
    }
  }

  return createPortal(
    <div
      className="dialog-backdrop"
      data-dialog=""
      onMouseDown={(e) => {
        if (e.target === e.currentTarget) onClose()
      }}
    >
      <div
        ref={panel}
        className={`dialog dialog-${size}${className ? ` ${className}` : ''}`}
        role="dialog"
        aria-modal="true"
        aria-labelledby={titleId}
        tabIndex={-1}
        onKeyDown={keepFocus}
      >
        <header className="dialog-head">
          <h2 id={titleId}>{title}</h2>
          <button type="button" className="icon-button dialog-close" aria-label="Close" onClick={onClose}>
            ✕
          </button>
        </header>
        <div className="dialog-body">{children}</div>
      </div>
    </div>,
    document.body,
  )
}
