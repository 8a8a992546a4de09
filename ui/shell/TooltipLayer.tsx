// The program's own tooltips, one layer per window. Any element with `title`, `data-tip` or `data-keys`
// is a target: pointer over it shows the tip after 350 ms, keyboard focus shows it at once. The native
// tooltip is suppressed by moving `title` into `data-tip`; an element that has no other name keeps the
// title as its `aria-label`.
import { useEffect, useLayoutEffect, useRef, useState } from 'react'
import { placeTooltip, shortcutCombos } from './tooltipPlacement'

export const TOOLTIP_DELAY_MS = 350
const TARGET = '[title], [data-tip], [data-keys]'

interface Shown {
  target: HTMLElement
  text: string
  keys: string[][]
}

function hasOwnName(el: HTMLElement): boolean {
  return (
    el.hasAttribute('aria-label') ||
    el.hasAttribute('aria-labelledby') ||
    (el.textContent ?? '').trim() !== '' ||
    (el instanceof HTMLImageElement && el.alt !== '')
  )
}

// Moves the title into data-tip; called on first use and whenever a converted element gets a new title.
function adoptTitle(el: HTMLElement) {
  const title = el.getAttribute('title')
  if (title === null) return
  el.removeAttribute('title')
  el.dataset.tip = title
  if (el.dataset.tipLabel === '1') el.setAttribute('aria-label', title)
  else if (!hasOwnName(el)) {
    el.setAttribute('aria-label', title)
    el.dataset.tipLabel = '1'
  }
}

// The target an event's element belongs to. Its title moves into data-tip only when the tip is about to
// show, so that a pointer sweeping over many targets (as while scrolling) changes nothing in the page.
function targetOf(node: EventTarget | null): HTMLElement | null {
  if (!(node instanceof Element)) return null
  return node.closest<HTMLElement>(TARGET)
}

function shownFor(target: HTMLElement): Shown | null {
  adoptTitle(target)
  const text = target.dataset.tip ?? ''
  const keys = shortcutCombos(target.dataset.keys)
  return text || keys.length ? { target, text, keys } : null
}

export function TooltipLayer() {
  const [shown, setShown] = useState<Shown | null>(null)
  const timer = useRef<number | undefined>(undefined)
  const tip = useRef<HTMLDivElement>(null)
  // The target shown or waiting for its delay.
  const current = useRef<HTMLElement | null>(null)

  useEffect(() => {
    const cancel = () => {
      window.clearTimeout(timer.current)
      timer.current = undefined
    }
    const hide = () => {
      cancel()
      current.current = null
      setShown(null)
    }
    const onOver = (e: PointerEvent) => {
      if (e.pointerType === 'touch') return
      const target = targetOf(e.target)
      if (!target || target === current.current) return
      cancel()
      setShown(null)
      current.current = target
      timer.current = window.setTimeout(() => {
        timer.current = undefined
        if (target.isConnected && current.current === target) setShown(shownFor(target))
      }, TOOLTIP_DELAY_MS)
    }
    const onOut = (e: PointerEvent) => {
      const from = targetOf(e.target)
      if (!from) return
      // Moving into a child of the target keeps the tip.
      if (e.relatedTarget instanceof Node && from.contains(e.relatedTarget)) return
      hide()
    }
    const onFocusIn = (e: FocusEvent) => {
      const target = targetOf(e.target)
      if (!target) return
      let visible = false
      try {
        visible = target.matches(':focus-visible')
      } catch {
        visible = false
      }
      if (!visible) return
      cancel()
      current.current = target
      setShown(shownFor(target))
    }
    const onKey = (e: KeyboardEvent) => {
      if (e.key === 'Escape') hide()
    }
    // A converted element whose title changes again: keep data-tip and its label in step.
    const observer = new MutationObserver((records) => {
      for (const r of records) {
        const el = r.target as HTMLElement
        if (el.hasAttribute('title') && (el.dataset.tip !== undefined || el.dataset.tipLabel === '1')) adoptTitle(el)
      }
    })
    observer.observe(document.body, { attributes: true, attributeFilter: ['title'], subtree: true })

    document.addEventListener('pointerover', onOver)
    document.addEventListener('pointerout', onOut)
    document.addEventListener('pointerdown', hide, true)
    document.addEventListener('focusin', onFocusIn)
    document.addEventListener('focusout', hide)
    document.addEventListener('keydown', onKey, true)
    document.addEventListener('scroll', hide, true)
    window.addEventListener('blur', hide)
    return () => {
      cancel()
      observer.disconnect()
      document.removeEventListener('pointerover', onOver)
      document.removeEventListener('pointerout', onOut)
      document.removeEventListener('pointerdown', hide, true)
      document.removeEventListener('focusin', onFocusIn)
      document.removeEventListener('focusout', hide)
      document.removeEventListener('keydown', onKey, true)
      document.removeEventListener('scroll', hide, true)
      window.removeEventListener('blur', hide)
    }
  }, [])

  const [place, setPlace] = useState<{ left: number; top: number } | null>(null)
  useLayoutEffect(() => {
    if (!shown || !tip.current) {
      setPlace(null)
      return
    }
    const r = shown.target.getBoundingClientRect()
    setPlace(
      placeTooltip(
        { left: r.left, top: r.top, width: r.width, height: r.height },
        { width: tip.current.offsetWidth, height: tip.current.offsetHeight },
        { width: window.innerWidth, height: window.innerHeight },
      ),
    )
  }, [shown])

  if (!shown) return null
  return (
    <div
      ref={tip}
      className="tooltip"
      role="tooltip"
      data-skip=""
      style={place ? { left: place.left, top: place.top } : { left: 0, top: 0, visibility: 'hidden' }}
    >
      {shown.text && <span>{shown.text}</span>}
      {shown.keys.map((combo, i) => (
        <span key={i} className="tooltip-keys">
          {combo.map((key, j) => (
            <kbd key={j}>{key}</kbd>
          ))}
        </span>
      ))}
    </div>
  )
}
