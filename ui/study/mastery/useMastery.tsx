// Mastery on the reader page: the goal prompt when a book opens, the Book Map card and the study reminder
// after a finished chapter, the Gemini Notebook and "Reading goal" items of the tools menu with the 🎯
// button, and the Mastery screen and goal view over the reader. The reader page gives the book source.
import { type ReactNode, useCallback, useEffect, useMemo, useRef, useState } from 'react'
import { errorText, invokeHost } from '../../bridge/host'
import type { PageInfo } from '../../reader/pageInfo'
import type { ReaderController } from '../../reader/ReaderController'
import { Dialog } from '../../shell/Dialog'
import type { MenuItem } from '../../shell/Menu'
import { BookMapCard, NotebookLinkForm, StudyReminderCard } from './ChapterCards'
import { GoalDialog } from './GoalDialog'
import { GoalView } from './GoalView'
import { type BookSource, mapChapter, openInBrowser, type Span, useMasteryGoal } from './mastery'
import { MasteryScreen } from './MasteryScreen'
import './mastery.css'

interface Settings {
  bookMapCard: boolean
  studyReminder: boolean
  notebooks: Record<string, string>
  notebookHome: string
}

interface Options {
  bookId: string
  title: string
  shown: boolean
  study?: boolean
  retainOn: boolean
  page: PageInfo | null
  sidePanelOpen: boolean
  controller: () => ReaderController | null
}

export interface Mastery {
  /** The Gemini Notebook items of the tools menu. */
  notebookItems: MenuItem[]
  /** "Reading goal", when the book has a goal. */
  goalItems: MenuItem[]
  goalButton: ReactNode
  overlays: ReactNode
  chapterFinished: (label: string) => void
  open: (focusKey?: string | null) => void
}

function loadSettings(): Promise<Settings> {
  return invokeHost<Settings>('mastery.settings')
}

export function useMastery({ bookId, title, shown, study, retainOn, page, sidePanelOpen, controller }: Options): Mastery {
  const goal = useMasteryGoal(bookId)
  const [settings, setSettings] = useState<Settings | null>(null)
  const [screen, setScreen] = useState<{ focusKey: string | null } | null>(null)
  const [goalView, setGoalView] = useState(false)
  const [prompt, setPrompt] = useState<{ note: string } | null>(null)
  const [mapCard, setMapCard] = useState<{ label: string; key: string } | null>(null)
  const [reminder, setReminder] = useState<{ label: string } | null>(null)
  const [linkForm, setLinkForm] = useState(false)
  const live = useRef({ page, sidePanelOpen, screen, retainOn, title })
  live.current = { page, sidePanelOpen, screen, retainOn, title }

  const reloadSettings = useCallback(() => {
    loadSettings()
      .then(setSettings)
      .catch(() => console.error('Could not read the Mastery settings'))
  }, [])
  useEffect(reloadSettings, [reloadSettings])

  // The book source for the Mastery screen and the mapping after a chapter.
  const source = useCallback(
    (): BookSource => ({
      bookId,
      title: live.current.title,
      totalPages: live.current.page?.total ?? controller()?.totalPages ?? 0,
      currentPage: live.current.page?.display ?? 1,
      chapterStarts: async () => (await controller()?.chapterPages()) ?? [],
      pageTexts: async (from, to) => (await controller()?.textOfPages(from, to)) ?? [],
    }),
    [bookId, controller],
  )
  const screenSource = useMemo(() => (screen ? source() : null), [screen, source])

  // The goal prompt, once per opening of the book.
  const asked = useRef<string | null>(null)
  useEffect(() => {
    if (!shown || !retainOn || asked.current === bookId) return
    asked.current = bookId
    invokeHost<{ ask: boolean; note: string }>('mastery.askGoal', { bookId })
      .then((r) => r.ask && setPrompt({ note: r.note }))
      .catch(() => console.error('Could not read the reading goal'))
  }, [shown, retainOn, bookId])

  // A Book Study session opens the book's notebook once the book is ready.
  const studyOpened = useRef(false)
  useEffect(() => {
    if (!study || !shown || !settings || studyOpened.current) return
    studyOpened.current = true
    openInBrowser(settings.notebooks[bookId] ?? settings.notebookHome, 'Could not open the notebook')
  }, [study, shown, settings, bookId])

  const open = useCallback((focusKey: string | null = null) => setScreen({ focusKey }), [])
  useEffect(() => {
    const onOpen = () => open()
    window.addEventListener('tomely:mastery', onOpen)
    return () => window.removeEventListener('tomely:mastery', onOpen)
  }, [open])

  const chapterFinished = useCallback(
    (label: string) => {
      void (async () => {
        let s: Settings
        try {
          s = await loadSettings()
          setSettings(s)
        } catch {
          console.error('Could not read the Mastery settings')
          return
        }
        const now = live.current
        if (s.studyReminder && !now.sidePanelOpen) setReminder({ label })
        if (!now.retainOn) return
        try {
          const src = source()
          const span = await invokeHost<Span | null>('mastery.findChapter', {
            bookId,
            chapterStarts: await src.chapterStarts(),
            totalPages: src.totalPages,
            label,
            page: Math.max(1, (now.page?.start ?? 1) - 1),
          })
          if (!span) return
          const state = await mapChapter(src, span)
          const hasIdeas = state.ideas.some((i) => i.chapter === span.key)
          const after = live.current
          if (hasIdeas && s.bookMapCard && !after.screen && !after.sidePanelOpen) setMapCard({ label: span.label, key: span.key })
        } catch (e) {
          console.error('Could not add the chapter to the Book Map', errorText(e))
        }
      })()
    },
    [bookId, source],
  )

  const link = settings?.notebooks[bookId] ?? null
  const home = settings?.notebookHome ?? ''
  const menuItems: MenuItem[] = []
  const goalItems: MenuItem[] = []
  if (settings) {
    if (link)
      menuItems.push({
        label: 'Study this book',
        title: 'Study this book in Gemini Notebook',
        onSelect: () => openInBrowser(link, 'Could not open the notebook'),
      })
    menuItems.push({
      label: 'Open Gemini Notebook',
      title: link ? undefined : 'Gemini Notebook',
      onSelect: () => openInBrowser(home, 'Could not open the notebook'),
    })
    menuItems.push({
      label: link ? 'Change this book’s notebook link' : 'Add this book’s notebook link',
      onSelect: () => setLinkForm(true),
    })
    if (link)
      menuItems.push({
        label: 'Forget this book’s link',
        onSelect: () =>
          invokeHost('mastery.forgetNotebook', { bookId })
            .then(reloadSettings)
            .catch(() => console.error('Could not save the notebook link')),
      })
  }
  const goalTip = goal?.goal ? `Why you're reading this: ${goal.goal}` : ''
  if (goal?.goal) goalItems.push({ label: 'Reading goal', title: goalTip, onSelect: () => setGoalView(true) })

  const goalButton = goal?.goal ? (
    <button type="button" aria-label="Reading goal" title={goalTip} onClick={() => setGoalView(true)}>
      🎯
    </button>
  ) : null

  const goTo = (p: number) => void controller()?.goToPage(p)
  const overlays = (
    <>
      {screen && screenSource && (
        <MasteryScreen source={screenSource} focusKey={screen.focusKey} onGoTo={goTo} onClose={() => setScreen(null)} />
      )}
      {goalView && (
        <GoalView
          bookId={bookId}
          page={page?.display ?? 1}
          total={page?.total ?? 0}
          onGoTo={goTo}
          onClose={() => setGoalView(false)}
        />
      )}
      {prompt && (
        <GoalDialog bookId={bookId} title={title} goal={prompt.note} vision="" prompt onClose={() => setPrompt(null)} />
      )}
      {mapCard && !screen && (
        <BookMapCard
          label={mapCard.label}
          onClose={() => setMapCard(null)}
          onExplain={() => {
            setMapCard(null)
            open(mapCard.key)
          }}
        />
      )}
      {reminder && settings && (
        <StudyReminderCard
          bookId={bookId}
          label={reminder.label}
          link={link}
          home={home}
          onLinked={reloadSettings}
          onClose={() => setReminder(null)}
        />
      )}
      {linkForm && settings && (
        <Dialog title="Gemini Notebook" size="narrow" onClose={() => setLinkForm(false)}>
          <NotebookLinkForm
            bookId={bookId}
            home={home}
            initial={link ?? ''}
            onCancel={() => setLinkForm(false)}
            onSaved={() => {
              setLinkForm(false)
              reloadSettings()
            }}
          />
        </Dialog>
      )}
    </>
  )

  return { notebookItems: menuItems, goalItems, goalButton, overlays, chapterFinished, open }
}
