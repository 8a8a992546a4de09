// Daroru Vuv's quiz dialog for every kind of activity, in the program signed in to the shared cloud server,
// whose scripted model writes the activities, checks the explanations and gives AI hints. Each kind is
// asked after one page read and turned; the reader answers wrong, takes a hint, answers right or sees the
// model answer. The tracker's time is moved with the test clock control and the page's timers with the
// browser's clock.
import type { Locator, Page } from 'playwright-core'
import { afterAll, beforeAll, describe, expect, it } from 'vitest'
import type { Server } from './readerHarness'
import { askAbout as askIn, button, openRetainReader, type RetainReader } from './retainHarness'

let reader: RetainReader
let server: Server
let page: Page
let bookId: string

const mcq = { question: 'What starts a habit?', options: ['A cue', 'A nap', 'A song', 'A map'], correct_index: 0, explanation: 'The cue comes first.', hint: '' }
const ANSWERS = [
  { match: "You check a reader's answer", json: { core: 'partly', bonus_covered: [1], mistakes: ['habits never change'], feedback: 'You got the start.' } },
  { match: 'You help a reader improve', json: { hint: 'Think about what comes first.' } },
  { match: 'Answer a learning prompt about a passage the way', json: { answer: 'A cue starts the routine, and a reward keeps it.' } },
  { match: 'multiple-choice questions', json: { questions: [mcq] } },
  { match: 'true-or-false statements', json: { items: [{ statement: 'Cues come first.', answer: true, explanation: 'They do.', hint: '' }] } },
  { match: 'fill-in-the-blank sentences', json: { items: [{ sentence: 'Every habit starts with a ___.', answer: 'cue', alternatives: ['trigger'], hint: '', explanation: 'The cue.' }] } },
  { match: 'pairs of a term', json: { pairs: [{ term: 'Cue', meaning: 'What sets it off' }, { term: 'Reward', meaning: 'What you get' }, { term: 'Routine', meaning: 'What you do' }] } },
  { match: 'of its steps in the correct order', json: { instruction: 'Put the loop in order.', steps: ['Cue', 'Craving', 'Routine', 'Reward'] } },
  { match: 'flashcards for the most important', json: { cards: [{ front: 'What starts a habit?', back: 'A cue.' }] } },
  { match: 'Rules for the prompt', json: { prompt: 'What starts a habit?', core_point: 'A cue starts it.', bonus_points: ['Rewards keep it.', 'Cravings drive it.'] } },
  { match: 'reflection prompt', json: { prompt: 'Which cue could you change this week?' } },
  { match: 'As the perspective', json: { question: 'Are habits destiny?', perspective: 'Mostly not: they can be changed.' } },
  { match: 'most important takeaways', json: { points: ['Cues start habits.', 'Rewards keep them.', 'Change the cue.'] } },
  { match: 'general reader might not know', json: { words: [{ word: 'Cue', meaning: 'A trigger for a habit.' }] } },
  { match: 'catchy memory hook', json: { idea: 'The habit loop', hook: 'Cue, Crave, Do, Get', explanation: 'Four steps in order.' } },
]

beforeAll(async () => {
  reader = await openRetainReader(ANSWERS, 'quiz', 'Habit Loop')
  ;({ server, page, bookId } = reader)
}, 240_000)

afterAll(async () => {
  await reader?.stop()
})

const askAbout = (kind: string, extra: Record<string, unknown> = {}) => askIn(page, server, kind, extra)

async function leave(d: Locator) {
  await button(d, 'Continue reading').click()
  await d.waitFor({ state: 'detached' })
}

describe('the Daroru Vuv quiz dialog', () => {
  it('multiple choice: a wrong answer, a hint, then the right one', async () => {
    const d = await askAbout('mcq')
    await d.locator('label', { hasText: 'A nap' }).click()
    await button(d, 'Submit').click()
    await d.locator('.quiz-mark', { hasText: '✗ Not quite' }).waitFor()
    expect(await d.locator('.quiz-result').textContent()).toBe('You got 0 of 1 correct.')
    await button(d, '💡 Get a hint').click()
    expect(await d.locator('.quiz-hint').textContent()).toMatch(/^💡 It isn’t “A (song|map)”, and it isn’t your answer either\.$/)
    await d.locator('label', { hasText: 'A cue' }).click()
    await button(d, '✏️ Resubmit').click()
    await d.getByText('💪 All correct after your corrections.').waitFor()
    expect(await d.locator('.quiz-result').textContent()).toBe('First try: 0 of 1 → Second try: 1 of 1 +1')
    await leave(d)
  })

  it('true or false, right on the first try, shows the trophy', async () => {
    const d = await askAbout('truefalse')
    await button(d, 'True').click()
    await button(d, 'Submit').click()
    await d.getByText('Perfect! All 1 correct').waitFor()
    await leave(d)
  })

  it('fill in the blank: a near miss counts after a wrong try and a hint', async () => {
    const d = await askAbout('fillblank')
    await d.getByLabel('Blank 1').fill('dog')
    await button(d, 'Submit').click()
    await button(d, '💡 Get a hint').click()
    expect(await d.locator('.quiz-hint').textContent()).toBe('💡 It starts with “c”, 3 letters.')
    await d.getByLabel('Blank 1').fill('The Trigger!')
    await button(d, '✏️ Resubmit').click()
    await d.getByText('💪 All correct after your corrections.').waitFor()
    await leave(d)
  })

  it('matching under must-pass: no way out until the answers are revealed after three tries', async () => {
    const d = await askAbout('matching', { strictness: 'must-pass' })
    expect(await button(d, 'Skip').count()).toBe(0)
    const selects = d.locator('select')
    await selects.nth(0).selectOption('What you get')
    await selects.nth(1).selectOption('What sets it off')
    await selects.nth(2).selectOption('What you do')
    for (let attempt = 0; attempt < 3; attempt++) {
      await button(d, attempt ? '✏️ Resubmit' : 'Submit').click()
      await d.locator('.quiz-result', { hasText: attempt ? `→ ${['', 'Second', 'Third'][attempt]} try` : 'You got' }).waitFor()
      expect(await selects.nth(2).isDisabled()).toBe(true) // the right one is locked
      expect(await button(d, 'Continue reading').count()).toBe(0)
    }
    await button(d, '✨ How Claude would answer').click()
    await d.getByText('Right meaning: What sets it off').waitFor()
    await leave(d)
  })

  it('put in order: the steps are moved into place', async () => {
    const d = await askAbout('order')
    const right = ['Cue', 'Craving', 'Routine', 'Reward']
    for (let target = 0; target < right.length; target++) {
      const shown = await d.locator('.quiz-steps li > span:first-child').allTextContents()
      for (let at = shown.indexOf(right[target]); at > target; at--)
        await d.locator('.quiz-steps li').nth(at).locator('button[aria-label="Move up"]').click()
    }
    await button(d, 'Submit').click()
    await d.getByText('Perfect! All 4 correct').waitFor()
    await leave(d)
  })

  it('flashcards flip and are rated', async () => {
    const d = await askAbout('flashcards')
    expect(await d.locator('.quiz-card-count').textContent()).toBe('Card 1 of 1')
    await button(d, 'Flip').click()
    expect(await d.locator('.quiz-card-text').textContent()).toBe('A cue.')
    await button(d, 'Good').click()
    await d.getByText('All 1 cards done').waitFor()
    await leave(d)
  })

  it('explain: feedback with a score, an AI hint, and Claude’s answer after three tries', async () => {
    const d = await askAbout('explain')
    const box = d.getByLabel('Your answer')
    await box.fill('It just happens.')
    await button(d, 'Get feedback').click()
    await d.locator('[data-testid=quiz-score]').waitFor()
    expect(await d.locator('[data-testid=quiz-score]').textContent()).toBe('50')
    expect(await d.locator('.quiz-missed').allTextContents()).toEqual(['✗ A cue starts it. (only partly there)', '✗ Not quite right: habits never change'])
    await button(d, '💡 Get a hint').click()
    await d.getByText('💡 Hint 1: Think about what comes first.').waitFor()
    for (const text of ['A cue, I think.', 'A cue starts it.']) {
      await box.fill(text)
      await button(d, '✏️ Revise and resubmit').click()
      await d.locator('.quiz-scores').waitFor()
    }
    await button(d, '✨ How Claude would answer').click()
    await d.getByText('A cue starts the routine, and a reward keeps it.').waitFor()
    await leave(d)
  })

  it('teach back: feedback, then continue', async () => {
    const d = await askAbout('teachback')
    await d.getByLabel('Your answer').fill('Cues start habits.')
    await button(d, 'Get feedback').click()
    await d.locator('[data-testid=quiz-score]').waitFor()
    await leave(d)
  })

  it('apply and discuss go to the book’s notes', async () => {
    let d = await askAbout('apply')
    await d.getByLabel('Your answer').fill('My phone on the desk.')
    await button(d, '📝 Save to my notes').click()
    await d.getByText('✓ Saved to this book’s notes.').waitFor()
    await leave(d)
    d = await askAbout('discuss')
    await button(d, 'Show Claude’s take').click()
    await d.getByText('Mostly not: they can be changed.').waitFor()
    await d.getByLabel('Your answer').fill('Not quite.')
    await button(d, '📝 Save to my notes').click()
    await d.getByText('✓ Saved to this book’s notes.').waitFor()
    await leave(d)
    const notes = await server.invoke<string | null>('settings.get', { key: `book_note:${bookId}` })
    expect(notes).toMatch(/^🌱 Pages? [\d-]+ — Which cue could you change this week\?\nMy answer: My phone on the desk\.\n\n🌱 Pages? [\d-]+ — Are habits destiny\?\nMy answer: Not quite\.\nClaude’s take: Mostly not: they can be changed\.$/)
  })

  it('light touch: takeaways, words and a memory hook', async () => {
    let d = await askAbout('takeaways')
    expect(await d.locator('.quiz-point').allTextContents()).toEqual(['📌 Cues start habits.', '📌 Rewards keep them.', '📌 Change the cue.'])
    await leave(d)
    d = await askAbout('vocab')
    expect(await d.locator('.quiz-words dd').textContent()).toBe('A trigger for a habit.')
    await leave(d)
    d = await askAbout('mnemonic')
    expect(await d.locator('.quiz-hook-line').textContent()).toBe('🪝 Cue, Crave, Do, Get')
    await leave(d)
  })
})
