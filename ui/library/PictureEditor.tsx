// The picture editor: the chosen picture inside a book-shaped (or round) frame, moved by dragging or the
// arrow keys and zoomed with the wheel, the buttons, the keys and the slider, with a live preview. Saving
// hands the framed area of the original picture to the caller, which has the core draw and store it.
import { useEffect, useRef, useState } from 'react'
import { Dialog } from '../shell/Dialog'
import {
  arrowMove,
  BOOK_FRAME,
  BUTTON_ZOOM,
  canZoomIn,
  canZoomOut,
  clampView,
  framedArea,
  KEY_ZOOM,
  moveBy,
  type PictureArea,
  type PictureView,
  ROUND_FRAME,
  type Size,
  smallestScale,
  startView,
  wheelScale,
  zoomAbout,
  zoomAtCentre,
  zoomLevel,
} from './pictureView'

/** The picture as the core opened it: its own size and a copy to show. */
export interface EditorPicture {
  width: number
  height: number
  url: string
}

interface Props {
  shape: 'book' | 'round'
  picture: EditorPicture | null // null while the core opens it
  onSave: (area: PictureArea) => Promise<void>
  onUnreadable: () => void
  onClose: () => void
}

const PREVIEW: Record<Props['shape'], Size> = { book: { width: 112 / 3, height: 56 }, round: { width: 56, height: 56 } }

export function PictureEditor({ shape, picture, onSave, onUnreadable, onClose }: Props) {
  const frame = shape === 'book' ? BOOK_FRAME : ROUND_FRAME
  const [view, setView] = useState<PictureView | null>(null)
  const [shown, setShown] = useState(false)
  const [saving, setSaving] = useState(false)
  const frameBox = useRef<HTMLDivElement>(null)
  const drag = useRef<{ pointer: number; x: number; y: number } | null>(null)

  useEffect(() => {
    setView(picture ? startView(frame, picture) : null)
    setShown(false)
  }, [picture, frame])

  // The wheel zooms about the pointer; the page must not scroll meanwhile, so the listener is not passive.
  useEffect(() => {
    const box = frameBox.current
    if (!box || !picture) return
    const onWheel = (e: WheelEvent) => {
      e.preventDefault()
      const r = box.getBoundingClientRect()
      setView((v) => v && zoomAbout(frame, picture, v, wheelScale(v.scale, e.deltaY), e.clientX - r.left, e.clientY - r.top))
    }
    box.addEventListener('wheel', onWheel, { passive: false })
    return () => box.removeEventListener('wheel', onWheel)
  }, [picture, frame])

  const ready = picture !== null && view !== null && shown
  const level = picture && view ? zoomLevel(frame, picture, view) : 1
  const zoomTo = (scale: number) => picture && setView((v) => v && zoomAtCentre(frame, picture, v, scale))
  const title = shape === 'book' ? 'Adjust the cover' : 'Adjust your picture'

  const onKeyDown = (e: React.KeyboardEvent) => {
    if (!picture || !view) return
    const move = arrowMove(e.key, e.shiftKey)
    if (move) setView(moveBy(frame, picture, view, move.dx, move.dy))
    else if (e.key === '+' || e.key === '=') zoomTo(view.scale * KEY_ZOOM)
    else if (e.key === '-') zoomTo(view.scale / KEY_ZOOM)
    else return
    e.preventDefault()
  }

  const save = async () => {
    if (!view) return
    setSaving(true)
    try {
      await onSave(framedArea(frame, view))
    } finally {
      setSaving(false)
    }
  }

  const drawn = (v: PictureView, k: number) => ({
    width: `${picture!.width * v.scale * k}px`,
    height: `${picture!.height * v.scale * k}px`,
    transform: `translate(${v.x * k}px, ${v.y * k}px)`,
  })
  const preview = PREVIEW[shape]

  return (
    <Dialog title={title} onClose={onClose} className={`picture-editor picture-editor-${shape}`}>
      <div
        ref={frameBox}
        className={`picture-frame picture-frame-${shape}`}
        style={{ width: frame.width, height: frame.height }}
        tabIndex={0}
        role="group"
        aria-label="Picture position. Drag or use the arrow keys to move it."
        onKeyDown={onKeyDown}
        onPointerDown={(e) => {
          if (!view || e.button !== 0) return
          e.currentTarget.setPointerCapture(e.pointerId)
          drag.current = { pointer: e.pointerId, x: e.clientX, y: e.clientY }
        }}
        onPointerMove={(e) => {
          const d = drag.current
          if (!d || d.pointer !== e.pointerId || !picture) return
          const dx = e.clientX - d.x
          const dy = e.clientY - d.y
          drag.current = { ...d, x: e.clientX, y: e.clientY }
          setView((v) => v && moveBy(frame, picture, v, dx, dy))
        }}
        onPointerUp={() => (drag.current = null)}
        onPointerCancel={() => (drag.current = null)}
      >
        {picture && view && (
          <img
            src={picture.url}
            alt=""
            draggable={false}
            style={drawn(view, 1)}
            onLoad={() => setShown(true)}
            onError={onUnreadable}
          />
        )}
        {shape === 'round' && <span className="picture-frame-circle" aria-hidden="true" />}
        {!ready && <p className="picture-frame-opening">Opening the picture…</p>}
      </div>

      <div className="picture-zoom">
        <button
          type="button"
          className="icon-button"
          aria-label="Zoom out"
          disabled={!ready || !canZoomOut(level)}
          onClick={() => view && zoomTo(view.scale / BUTTON_ZOOM)}
        >
          −
        </button>
        <input
          type="range"
          aria-label="Zoom"
          min={1}
          max={5}
          step={0.01}
          disabled={!ready}
          value={level}
          onChange={(e) => picture && zoomTo(Number(e.target.value) * smallestScale(frame, picture))}
        />
        <button
          type="button"
          className="icon-button"
          aria-label="Zoom in"
          disabled={!ready || !canZoomIn(level)}
          onClick={() => view && zoomTo(view.scale * BUTTON_ZOOM)}
        >
          +
        </button>
      </div>

      <div className="picture-preview-row">
        <figure className="picture-preview-box">
          <div
            className={`picture-preview picture-preview-${shape}`}
            style={{ width: preview.width, height: preview.height }}
          >
            {picture && view && ready && <img src={picture.url} alt="" draggable={false} style={drawn(view, preview.width / frame.width)} />}
          </div>
          <figcaption>Preview</figcaption>
        </figure>
        <p className="picture-hint">Drag the picture to move it. Zoom with the slider or the mouse wheel.</p>
      </div>

      <div className="dialog-actions">
        <button
          type="button"
          className="button ghost picture-reset"
          disabled={!ready || saving}
          onClick={() => picture && setView(clampView(frame, picture, startView(frame, picture)))}
        >
          Reset
        </button>
        <button type="button" className="button ghost" onClick={onClose}>
          Cancel
        </button>
        <button type="button" className="button primary" disabled={!ready || saving} onClick={() => void save()}>
          {saving ? 'Saving…' : shape === 'book' ? 'Save cover' : 'Save picture'}
        </button>
      </div>
    </Dialog>
  )
}
