// The review deck, the past questions and the learning settings of Daroru Vuv, end to end: a question
// missed in the quiz comes back in the review deck, is rated, comes back again when the deck's clock
// reaches its due time, and the sessions are kept in Past questions, where a skipped one is answered later.
import type { Locator, Page } from 'playwright-core'
import { afterAll, beforeAll, describe, expect, it } from 'vitest'
import type { Server } from './readerHarness'
import { askAbout, button, openRetainReader, type RetainReader } from './retainHarness'

let reader: RetainReader
let server: Server
let page: Page
let bookId: string

const ANSWERS = [
  {
    match: 'multiple-choice questions',
    json: { questions: [{ question: 'What starts a habit?', options: ['A cue', 'A nap', 'A song', 'A map'], correct_index: 0, explanation: 'The cue comes first.', hint: '' }] },
  },
  { match: 'true-or-false statements', json: { items: [{ statement: 'Rewards come first.', answer: false, explanation: 'The cue does.', hint: '' }] } },
  { match: 'flashcards for the most important', json: { cards: [{ front: 'What keeps a habit going?', back: 'The reward.' }] } },
]
const DAY = 86_400_000

beforeAll(async () => {
  reader = await openRetainReader(ANSWERS, 'deck', 'Deck Loop')
  ;({ server, page, bookId } = reader)
}, 240_000)

afterAll(async () => {
  await reader?.stop()
})

const menuButton = () => page.getByRole('button', { name: 'Daroru Vuv', exact: true })

async function openFromMenu(link: RegExp): Promise<Locator> {
  await menuButton().click()
  await page.locator('.retain-popover').getByRole('menuitem', { name: link }).click()
  return page.locator('.dialog').last()
}

async function closeDialog(d: Locator, name = 'Done') {
  await button(d, name).click()
  await d.waitFor({ state: 'detached' })
}

describe('the review deck and past questions', () => {
  it('a missed question comes back in the deck, is rated, and comes back when due', async () => {
    const d = await askAbout(page, server, 'mcq')
    await d.locator('label', { hasText: 'A nap' }).click()
    await button(d, 'Submit').click()
    await d.locator('.quiz-mark', { hasText: '✗ Not quite' }).waitFor()
    await button(d, 'Continue reading').click()
    await d.waitFor({ state: 'detached' })

    // The toolbar's badge counts the card, due at once.
    await page.locator('.retain-badge', { hasText: '1' }).waitFor()
    const deck = await openFromMenu(/^Review deck \(1 due\)/)
    await deck.getByText('Question', { exact: true }).waitFor()
    expect(await deck.locator('.deck-line').textContent()).toMatch(/^1 due · a question you missed · Pages? [\d-]+$/)
    expect(await deck.locator('.quiz-card-text').textContent()).toBe('What starts a habit?')
    await button(deck, 'Flip').click()
    expect(await deck.locator('.quiz-card-text').textContent()).toBe('A cue — The cue comes first.')
    // Again: back at the end of this sitting's queue (here: at once).
    await button(deck, 'Again').click()
    await deck.locator('.quiz-card-side', { hasText: 'Question' }).waitFor()
    await deck.locator('.quiz-card').click()
    await button(deck, 'Good').click()
    await deck.getByText('2 reviewed. All caught up!').waitFor()
    expect(await deck.locator('.deck-summary').textContent()).toBe('1 card in this deck · next one due tomorrow.')
    await closeDialog(deck)
    await page.locator('.retain-badge').waitFor({ state: 'detached' })

    await menuButton().click()
    await page.locator('.retain-popover').getByText('Review deck (nothing due)').waitFor()
    await menuButton().click()

    // A day later it is due again; its second success waits three days.
    await server.invoke('retain.advanceClock', { ms: DAY })
    const again = await openFromMenu(/^Review deck/)
    await button(again, 'Flip').click()
    await button(again, 'Good').click()
    await again.getByText('1 reviewed. All caught up!').waitFor()
    expect(await again.locator('.deck-summary').textContent()).toBe('1 card in this deck · next one due in 3 days.')
    await closeDialog(again)
  })

  it('a flashcard rated in the quiz is in the deck with its rating applied, once per front', async () => {
    // The screen being read has its activity written ahead, with the questions of the settings then in
    // force; the settings change before the page is asked about, and the quiz follows them.
    await page.clock.runFor(7000)
    for (let i = 0; i < 2; i++) {
      const d = await askAbout(page, server, 'flashcards')
      await button(d, 'Flip').click()
      await button(d, 'Easy').click()
      await d.getByText('They’re in this book’s review deck and will come back when it’s time to review them.').waitFor()
      await button(d, 'Continue reading').click()
      await d.waitFor({ state: 'detached' })
    }
    const deck = (await server.invoke('retain.deck', { bookId })) as { count: number; due: unknown[]; nextDueText: string }
    expect(deck.count).toBe(2)
    expect(deck.due).toEqual([])
  })

  it('past questions keep every session and a skipped one is answered later', async () => {
    const skipped = await askAbout(page, server, 'truefalse')
    await button(skipped, 'Skip').click()
    await skipped.waitFor({ state: 'detached' })

    let history = await openFromMenu(/^Past questions/)
    await history.locator('.history-row').first().waitFor()
    expect(await history.locator('.history-filters button').allTextContents()).toEqual(['All (4)', 'Skipped (1)', 'Answered (3)'])
    const rows = history.locator('.history-row')
    // Newest first: the skipped true-or-false, the two flashcard sessions, the missed question.
    expect(await rows.nth(0).locator('.history-status').textContent()).toBe('Skipped')
    expect(await rows.nth(0).textContent()).toContain('⚖️ True or false')
    expect(await rows.nth(3).locator('.history-status').textContent()).toBe('Answered · 0 of 1')
    await button(history, 'Skipped (1)').click()
    expect(await history.locator('.history-row').count()).toBe(1)
    await button(history, 'Answer now').click()

    const revisit = page.locator('.quiz-dialog')
    await revisit.getByText(/^🔁 Revisiting · /).waitFor()
    await revisit
      .getByText('Last time: Skipped. Practice only: this doesn’t change achievements, streaks or the review deck.')
      .waitFor()
    await button(revisit, 'False').click()
    await button(revisit, 'Submit').click()
    await revisit.getByText('Perfect! All 1 correct').waitFor()
    await button(revisit, 'Continue reading').click()
    await revisit.waitFor({ state: 'detached' })

    history = await openFromMenu(/^Past questions/)
    await history.locator('.history-row').first().waitFor()
    expect(await history.locator('.history-filters button').allTextContents()).toEqual(['All (4)', 'Skipped (0)', 'Answered (4)'])
    expect(await history.locator('.history-row').first().locator('.history-status').textContent()).toBe('Answered · 1 of 1')
    await button(history, 'Skipped (0)').click()
    await history.getByText('Nothing here.').waitFor()
    await history.locator('.dialog-close').click()
    await history.waitFor({ state: 'detached' })
    // The practice run left the deck alone.
    expect(((await server.invoke('retain.deck', { bookId })) as { count: number }).count).toBe(2)
  })

  it('customize learning: a preset for this book only, and the menu line follows', async () => {
    const learn = await openFromMenu(/^Customize learning…/)
    await learn.getByText('These settings apply to every book without its own.').waitFor()
    await learn.getByRole('radio', { name: 'Only “Deck Loop”' }).click()
    await learn.getByText('This book has its own settings. Switch to “All books” to use the shared ones again.').waitFor()
    await learn.locator('.learn-preset', { hasText: 'Quick Check' }).click()
    await learn.getByText('✓ “Quick Check” applied to this book.').waitFor()
    await button(learn, '💾 Save these settings as a preset').click()
    await learn.getByPlaceholder('Preset name, e.g. Textbook mode').fill('  Morning  ')
    await button(learn, 'Save').click()
    await learn.getByText('✓ Saved as “Morning”.').waitFor()
    await learn.locator('.learn-preset', { hasText: '💾 Morning' }).getByText('2 kinds · every page').waitFor()
    // The last kind cannot be switched off.
    await learn.getByLabel('🔘 Multiple choice').uncheck()
    await learn.getByLabel('⚖️ True or false').click()
    expect(await learn.getByLabel('⚖️ True or false').isChecked()).toBe(true)
    await learn.getByRole('button', { name: 'Delete Morning' }).click()
    await learn.locator('.learn-preset', { hasText: 'Morning' }).waitFor({ state: 'detached' })
    await learn.locator('.dialog-close').click()
    await learn.waitFor({ state: 'detached' })

    await menuButton().click()
    await page.locator('.retain-popover .retain-switch .retain-link-line', { hasText: /^True or false · after every page$/ }).waitFor()
    const shared = (await server.invoke('retain.state', { bookId })) as { shared: { kinds: string[] }; own: { kinds: string[] } | null }
    expect(shared.own?.kinds).toEqual(['truefalse'])
    expect(shared.shared.kinds).toEqual(['truefalse']) // as the last quiz left it
    await menuButton().click()
  })
})
