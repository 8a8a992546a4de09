// The "⋯" menu: a button with an accessible name, or a right-click on the element it belongs to, opens a
// list of actions. An optional grey heading line tops it; danger items are red. It closes after an item
// runs, and on a click outside, Escape, scrolling or resizing.
import { type ReactNode, type RefObject, useCallback, useEffect, useLayoutEffect, useRef, useState } from 'react'
import { createPortal } from 'react-dom'

export interface MenuItem {
  label: ReactNode
  onSelect: () => void
  hint?: string
  // The item's tooltip.
  title?: string
  danger?: boolean
  disabled?: boolean
}

interface Anchor {
  x: number
  y: number
  // Right-aligned under a button; at the pointer for a right-click.
  alignRight: boolean
}

interface MenuProps {
  label: string
  // The items, or a function that gives them when the menu opens.
  items: MenuItem[] | (() => MenuItem[])
  heading?: ReactNode
  // Right-clicking this element opens the same menu at the pointer.
  contextTarget?: RefObject<HTMLElement | null>
  className?: string
  // Shown on the button in place of "⋯"; the button then reads as a text button.
  buttonContent?: ReactNode
  // The button's tooltip when it should say more than its name.
  title?: string
  disabled?: boolean
}

const EDGE = 8

export function Menu({ label, items, heading, contextTarget, className, buttonContent, title, disabled }: MenuProps) {
  const button = useRef<HTMLButtonElement>(null)
  const [anchor, setAnchor] = useState<Anchor | null>(null)
  const close = useCallback(() => setAnchor(null), [])
  useEffect(() => {
    if (disabled) setAnchor(null)
  }, [disabled])

  const openUnderButton = () => {
    const r = button.current!.getBoundingClientRect()
    setAnchor((open) => (open ? null : { x: r.right, y: r.bottom + 4, alignRight: true }))
  }

  useEffect(() => {
    const target = contextTarget?.current
    if (!target) return
    const onContext = (e: MouseEvent) => {
      e.preventDefault()
      setAnchor({ x: e.clientX, y: e.clientY, alignRight: false })
    }
    target.addEventListener('contextmenu', onContext)
    return () => target.removeEventListener('contextmenu', onContext)
  }, [contextTarget])

  return (
    <>
      <button
        ref={button}
        type="button"
        className={`${buttonContent ? 'button' : 'icon-button menu-button'}${className ? ` ${className}` : ''}`}
        aria-label={label}
        aria-haspopup="menu"
        aria-expanded={anchor !== null}
        title={title ?? (buttonContent ? undefined : label)}
        disabled={disabled}
        onClick={openUnderButton}
      >
        {buttonContent ?? '⋯'}
      </button>
      {anchor && <MenuList anchor={anchor} items={typeof items === 'function' ? items() : items} heading={heading} label={label} onClose={close} owner={button} />}
    </>
  )
}

interface MenuListProps {
  anchor: Anchor
  items: MenuItem[]
  heading?: ReactNode
  label: string
  onClose: () => void
  owner: RefObject<HTMLElement | null>
}

function MenuList({ anchor, items, heading, label, onClose, owner }: MenuListProps) {
  const list = useRef<HTMLDivElement>(null)
  const [place, setPlace] = useState<{ left: number; top: number } | null>(null)

  useLayoutEffect(() => {
    const el = list.current!
    const w = el.offsetWidth
    const h = el.offsetHeight
    let left = anchor.alignRight ? anchor.x - w : anchor.x
    let top = anchor.y
    left = Math.max(EDGE, Math.min(left, window.innerWidth - w - EDGE))
    if (top + h > window.innerHeight - EDGE) top = Math.max(EDGE, window.innerHeight - h - EDGE)
    setPlace({ left, top })
    el.querySelector<HTMLElement>('[role="menuitem"]:not([disabled])')?.focus({ preventScroll: true })
  }, [anchor])

  useEffect(() => {
    const outside = (e: Event) => {
      const t = e.target as Node
      if (list.current?.contains(t) || owner.current?.contains(t)) return
      onClose()
    }
    const onKey = (e: KeyboardEvent) => {
      if (e.key === 'Escape') {
        // The menu takes this Escape, so a dialog under it stays open.
        e.preventDefault()
        e.stopPropagation()
        onClose()
        owner.current?.focus({ preventScroll: true })
        return
      }
      if (e.key !== 'ArrowDown' && e.key !== 'ArrowUp') return
      const all = [...(list.current?.querySelectorAll<HTMLElement>('[role="menuitem"]:not([disabled])') ?? [])]
      if (all.length === 0) return
      e.preventDefault()
      const at = all.indexOf(document.activeElement as HTMLElement)
      const next = e.key === 'ArrowDown' ? (at + 1) % all.length : (at - 1 + all.length) % all.length
      all[next].focus()
    }
    // A scroll that was under way when the menu opened (the page bringing its button into view, on a
    // click or a Tab) is reported in the next frame: only scrolls after that close the menu.
    let armed = false
    let frame = requestAnimationFrame(() => {
      frame = requestAnimationFrame(() => {
        armed = true
      })
    })
    const onScroll = (e: Event) => {
      if (!armed || list.current?.contains(e.target as Node)) return
      onClose()
    }
    document.addEventListener('pointerdown', outside, true)
    document.addEventListener('keydown', onKey, true)
    document.addEventListener('scroll', onScroll, true)
    window.addEventListener('resize', onClose)
    return () => {
      cancelAnimationFrame(frame)
      document.removeEventListener('pointerdown', outside, true)
      document.removeEventListener('keydown', onKey, true)
      document.removeEventListener('scroll', onScroll, true)
      window.removeEventListener('resize', onClose)
    }
  }, [onClose, owner])

  return createPortal(
    <div
      ref={list}
      className="menu"
      role="menu"
      aria-label={label}
      style={place ? { left: place.left, top: place.top } : { left: 0, top: 0, visibility: 'hidden' }}
    >
      {heading && <div className="menu-heading">{heading}</div>}
      {items.map((item, i) => (
        <button
          key={i}
          type="button"
          role="menuitem"
          className={`menu-item${item.danger ? ' danger' : ''}`}
          disabled={item.disabled}
          title={item.title}
          onClick={() => {
            onClose()
            item.onSelect()
          }}
        >
          <span className="menu-item-label">{item.label}</span>
          {item.hint && <span className="menu-item-hint">{item.hint}</span>}
        </button>
      ))}
    </div>,
    document.body,
  )
}
