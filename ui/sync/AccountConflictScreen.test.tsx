// @vitest-environment jsdom
import { act } from 'react'
import { createRoot, type Root } from 'react-dom/client'
import { afterEach, describe, expect, it } from 'vitest'
import { AccountConflictScreen } from './AccountConflictScreen'

;(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true

let root: Root | null = null
let host: HTMLElement | null = null

function render(email: string | null, onRemove: () => Promise<void>) {
  host = document.createElement('div')
  document.body.append(host)
  root = createRoot(host)
  act(() => root!.render(<AccountConflictScreen email={email} onRemove={onRemove} />))
  const buttons = () => [...host!.querySelectorAll('button')]
  return { host, buttons, paragraphs: () => [...host!.querySelectorAll('p')].map((p) => p.textContent) }
}

afterEach(() => {
  act(() => root?.unmount())
  host?.remove()
})

describe('the dialog for another account’s library', () => {
  it.each([
    ['ann@example.org', 'ann@example.org'],
    [null, 'this account'],
  ])('names the account (%s) in both paragraphs', (email, named) => {
    const { host, buttons, paragraphs } = render(email, async () => {})
    expect(host.querySelector('[role=alertdialog] [aria-hidden]')?.textContent).toBe('⚠️')
    expect(host.querySelector('h1')?.textContent).toBe("This device has another account's library")
    expect(paragraphs()).toEqual([
      `The books and reading history on this device belong to a different account than ${named}. They can't be mixed.`,
      `You can sign out and keep things as they are, or remove that library from this device and continue as ${named}. The other account's data stays safe in the cloud.`,
    ])
    // The e-mail is in bold, the fallback is not.
    expect([...host.querySelectorAll('p strong')].map((b) => b.textContent)).toEqual(email ? [email, email] : [])
    expect(buttons().map((b) => b.textContent)).toEqual(['Sign out', 'Remove it and continue'])
    expect(buttons()[1].classList.contains('danger')).toBe(true)
  })

  it('reads "Removing…" with both buttons disabled while removing, and stays when no session goes on', async () => {
    let finish = () => {}
    const { buttons } = render('ann@example.org', () => new Promise<void>((done) => (finish = done)))
    act(() => buttons()[1].click())
    expect(buttons().map((b) => [b.textContent, b.disabled])).toEqual([
      ['Sign out', true],
      ['Removing…', true],
    ])
    await act(async () => finish())
    expect(buttons().map((b) => [b.textContent, b.disabled])).toEqual([
      ['Sign out', false],
      ['Remove it and continue', false],
    ])
  })
})
