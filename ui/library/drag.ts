// What every drag on the library page shares: a drag starts after the mouse moved a few pixels, or after
// a touch was held still for a moment, and a click that comes right after a drop is the drop's own
// mouse-up, so it opens nothing.
import { type DragEndEvent, type DragStartEvent, MouseSensor, TouchSensor, useSensor, useSensors } from '@dnd-kit/core'
import { useCallback, useEffect, useRef, useState } from 'react'

export const DRAG_DISTANCE_PX = 6
export const TOUCH_HOLD_MS = 250
export const CLICK_AFTER_DROP_MS = 300

/** Mouse and touch sensors with the page's thresholds; `distance` is the mouse's (the shelf handles use less). */
export function useDragSensors(distance = DRAG_DISTANCE_PX) {
  return useSensors(
    useSensor(MouseSensor, { activationConstraint: { distance } }),
    useSensor(TouchSensor, { activationConstraint: { delay: TOUCH_HOLD_MS, tolerance: DRAG_DISTANCE_PX } }),
  )
}

/** `dropped()` marks a drop; `clickAllowed()` is false for a moment after it. */
export function useDropClickGuard() {
  const droppedAt = useRef(-Infinity)
  const dropped = useCallback(() => {
    droppedAt.current = performance.now()
  }, [])
  const clickAllowed = useCallback(() => performance.now() - droppedAt.current >= CLICK_AFTER_DROP_MS, [])
  return { dropped, clickAllowed }
}

/** `list` with the item at `from` moved to `to`. */
export function moved<T>(list: readonly T[], from: number, to: number): T[] {
  const out = list.slice()
  const [item] = out.splice(from, 1)
  out.splice(to, 0, item)
  return out
}

/**
 * A row the reader puts in order by dragging, as "Also reading" and "To Read" do: the order dropped is kept
 * until new `ids` arrive, and each drop hands the new order to `onReorder`. `clickAllowed()` is false for
 * a moment after a drop.
 */
export function useDraggedOrder(ids: string[], onReorder: (ids: string[]) => void) {
  const [order, setOrder] = useState(ids)
  const key = ids.join('\n')
  useEffect(() => setOrder(key ? key.split('\n') : []), [key])
  const [dragging, setDragging] = useState<string | null>(null)
  const sensors = useDragSensors()
  const guard = useDropClickGuard()
  const onDragEnd = (e: DragEndEvent) => {
    setDragging(null)
    guard.dropped()
    if (!e.over || e.over.id === e.active.id) return
    const next = moved(order, order.indexOf(String(e.active.id)), order.indexOf(String(e.over.id)))
    setOrder(next)
    onReorder(next)
  }
  const context = {
    sensors,
    onDragStart: (e: DragStartEvent) => setDragging(String(e.active.id)),
    onDragEnd,
    onDragCancel: () => setDragging(null),
  }
  return { order, dragging, context, clickAllowed: guard.clickAllowed }
}
