// A message box with one "OK": the system's own in the desktop window; in a web browser, where there is
// none, the same title and text in a dialog of the page. Answers once the reader closed it.
import { createRoot } from 'react-dom/client'
import { invokeHost } from '../bridge/host'
import { Dialog } from './Dialog'

export type MessageKind = 'info' | 'warning' | 'error'

export async function showMessage(title: string, message: string, kind: MessageKind = 'info'): Promise<void> {
  try {
    await invokeHost('plugin:dialog|message', { title, message, kind })
  } catch {
    await showInPage(title, message, kind)
  }
}

function showInPage(title: string, message: string, kind: MessageKind): Promise<void> {
  return new Promise((resolve) => {
    const host = document.createElement('div')
    document.body.appendChild(host)
    const root = createRoot(host)
    const close = () => {
      root.unmount()
      host.remove()
      resolve()
    }
    root.render(
      <Dialog title={title} onClose={close} size="narrow" className={`message-box message-${kind}`}>
        <p className="dialog-text" role={kind === 'info' ? 'status' : 'alert'}>
          {message}
        </p>
        <div className="dialog-actions">
          <button type="button" className="button primary" autoFocus onClick={close}>
            OK
          </button>
        </div>
      </Dialog>,
    )
  })
}
