// The Settings screen: a sticky header with "← Library" and the title, then one column of sections in
// this order: Profile, Appearance, Account and sync, Daily reading goal, Pomodoro timer, While reading,
// Book genres, Reading statistics. Each section belongs to the feature that owns its settings and is
// placed here when that feature exists.
import { useEffect, useState } from 'react'
import { BookLookSettings } from '../library/BookLookSettings'
import { GenreLookupSection } from '../library/GenreLookupSection'
import { ProfilePictureSetting } from '../library/ProfilePicture'
import { DailyGoalSection } from '../progress/DailyGoalSection'
import { PomodoroSettingsSection } from '../progress/PomodoroSettingsSection'
import { hasFeature } from './features'
import { PageSoundSetting } from '../progress/PageSoundSetting'
import { PageColourSetting } from '../reader/PageColourSetting'
import { MasterySettings } from '../study/mastery/MasterySettings'
import { AccountSyncSection, ProfileNameSection } from '../sync/AccountSection'
import { ReadingStatsSection } from '../sync/ReadingStatsSection'
import { getTheme, onThemeChange, setTheme, type Theme } from './appearance'

const THEMES: { value: Theme; label: string }[] = [
  { value: 'system', label: 'Match system' },
  { value: 'light', label: 'Light' },
  { value: 'dark', label: 'Dark' },
]

function AppearanceSection() {
  const [theme, setChoice] = useState<Theme>(getTheme)
  useEffect(() => onThemeChange(() => setChoice(getTheme())), [])
  return (
    <section className="settings-section" aria-labelledby="settings-appearance">
      <h2 id="settings-appearance">Appearance</h2>
      <div className="segmented" role="radiogroup" aria-labelledby="settings-appearance">
        {THEMES.map((t) => (
          <button
            key={t.value}
            type="button"
            role="radio"
            aria-checked={theme === t.value}
            className={theme === t.value ? 'selected' : ''}
            onClick={() => {
              setTheme(t.value)
              setChoice(t.value)
            }}
          >
            {t.label}
          </button>
        ))}
      </div>
    </section>
  )
}

export function SettingsPage({ onBack }: { onBack: () => void }) {
  return (
    <div className="screen settings-page">
      <header className="screen-header sticky">
        <button type="button" className="button ghost" onClick={onBack}>
          ← Library
        </button>
        <h1>Settings</h1>
      </header>
      <main className="settings-column">
        <ProfileNameSection extra={<ProfilePictureSetting />} />
        <AppearanceSection />
        <BookLookSettings />
        <AccountSyncSection />
        <DailyGoalSection />
        {hasFeature('pomodoro') && <PomodoroSettingsSection />}
        <section className="settings-section" aria-labelledby="settings-reading">
          <h2 id="settings-reading">While reading</h2>
          <PageColourSetting />
          <PageSoundSetting />
          <MasterySettings />
        </section>
        <GenreLookupSection />
        <ReadingStatsSection />
      </main>
    </div>
  )
}
