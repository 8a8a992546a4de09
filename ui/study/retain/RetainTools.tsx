// Daroru Vuv in the reader's top bar: the menu and the three dialogs it opens (learning settings, past
// questions, review deck). Closing any of them reloads the settings in force and the due count.
import { useState } from 'react'
import { CustomizeLearningDialog } from './CustomizeLearningDialog'
import { PastQuestionsDialog } from './PastQuestionsDialog'
import { RetainMenu, type RetainPlace } from './RetainMenu'
import { ReviewDeckDialog } from './ReviewDeckDialog'
import type { Retain } from './useRetain'

interface Props {
  retain: Retain
  bookId: string
  bookTitle: string
  onOpenMastery?: () => void
}

export function RetainTools({ retain, bookId, bookTitle, onOpenMastery }: Props) {
  const [place, setPlace] = useState<RetainPlace | null>(null)
  const close = () => {
    setPlace(null)
    retain.reload()
  }
  return (
    <>
      <RetainMenu
        state={retain.state}
        dueCount={retain.dueCount}
        onSwitch={retain.setOn}
        onOpen={(p) => !retain.session && setPlace(p)}
        onOpenMastery={onOpenMastery}
      />
      {place === 'learn' && <CustomizeLearningDialog bookId={bookId} bookTitle={bookTitle} onClose={close} />}
      {place === 'deck' && <ReviewDeckDialog bookId={bookId} onClose={close} onDueChanged={retain.setDueCount} />}
      {place === 'history' && retain.state && (
        <PastQuestionsDialog
          bookId={bookId}
          kinds={retain.state.kinds}
          onClose={close}
          onOpen={(record) => {
            setPlace(null)
            retain.revisit(record)
          }}
        />
      )}
    </>
  )
}
