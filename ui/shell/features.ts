// The features of the program that are not all built yet. Whatever a screen offers on behalf of one of
// them (a key in the shortcuts list, a figure, a section) shows only once that feature is here: a feature
// is added to BUILT when it lands, and everything that waited for it appears with it.

export type Feature =
  | 'librarySearch' // the library's search box, with Ctrl+F and "/"
  | 'bookContextMenu' // a right-click on a book opens its menu
  | 'notepad' // the reader's notepad
  | 'highlights' // highlights and notes, with undo
  | 'pomodoro' // the focus timer, its key and its time on the Stats screen
  | 'pacer' // the word pacer
  | 'readAloud' // reading aloud
  | 'rsvp' // one word at a time
  | 'levels' // XP and levels
  | 'daroruVuv' // the quizzes on the pages just read, and their time on the Stats screen

export type FeatureCheck = (feature: Feature) => boolean

const BUILT: ReadonlySet<Feature> = new Set<Feature>(['highlights', 'notepad', 'pacer', 'readAloud', 'rsvp', 'librarySearch', 'bookContextMenu', 'levels', 'pomodoro', 'daroruVuv'])

export const hasFeature: FeatureCheck = (feature) => BUILT.has(feature)
