// Every command set of the core, registered when the application context starts.
#pragma once

namespace tomelin::service {

class Core;

void registerAllCommands(Core& core);

// The SQL service as "plugin:sql|load", "|execute", "|select", "|close", and settings and device commands.
void registerStoreCommands(Core& core);
void registerFormatCommands(Core& core);  // "library.plainTextBook": a TXT book laid out for reading
// Adding and removing books: "library.list", "library.import", "library.stopImport", "library.rename",
// "library.remove", "library.repairTitles" (core/library/import).
void registerImportCommands(Core& core);
void registerGenreCommands(Core& core);  // "genres.…": shelf for facts, library sort, genre_lookup
void registerShelfCommands(Core& core);  // "shelves.…": shelf operations and the library's shelf view
// "library.view": what the library page draws, in one answer (core/library/view).
void registerLibraryViewCommands(Core& core);
// The To Read list, "Help me choose" and book suggestions: "toread.…" (core/library/to_read*).
void registerToReadCommands(Core& core);
// The reader's own covers and profile picture: "covers.…", "profile.…" (core/library/covers).
void registerCoverCommands(Core& core);
// The reader's book session: positions, page counts, reading settings, snapshots (core/reader).
void registerReaderCommands(Core& core);
// The daily goal: "goals.has", "goals.today", "goals.set".
void registerGoalCommands(Core& core);
// The reading tracker ("tracker.…"), statistics ("stats.…") and goal history and milestones (core/progress).
void registerProgressCommands(Core& core);
// Highlights and the book's notes: "highlights.…" (core/highlights).
void registerHighlightCommands(Core& core);

// The offline voice for reading aloud: "voice.voices", "voice.chunks", "voice.init", "voice.synth" (core/voice).
void registerVoiceCommands(Core& core);
// Achievements, challenges, XP and levels ("achievements.…") and the quiz and pace record ("activity.…").
void registerAchievementCommands(Core& core);
// The Pomodoro focus timer of the open reader and its settings ("pomodoro.…", core/focus).
void registerFocusCommands(Core& core);
// The reader's account: "account.status", "account.signUp", "account.signIn", "account.signOut",
// "account.firstName", "account.saveFirstName", "account.adoptFirstName" (core/sync).
void registerAccountCommands(Core& core);
// Updates of an official copy: "update.check", "update.install" (core/update).
void registerUpdateCommands(Core& core);
// Sync between devices: "sync.status", "sync.binding", "sync.startSession", "sync.now",
// "sync.removeLocalLibrary", "sync.fetchBook", and "stats.reset" (core/sync).
void registerSyncCommands(Core& core);

// Study plans of finished books: "study.schedule", "study.save", "study.complete", "study.books",
// "study.reminders" and the planned sessions' row actions (core/study).
void registerStudyCommands(Core& core);
// Daroru Vuv: learning settings, asking, grading and hints, explanations through the AI ("retain.…", core/study).
void registerRetainCommands(Core& core);
// Mastery: the Book Map, teach-backs, the reading goal and the chapter prompts' settings ("mastery.…", core/study).
void registerMasteryCommands(Core& core);
// The review deck and the session history of Daroru Vuv ("retain.deck", "retain.rate", "retain.history"…).
void registerReviewDeckCommands(Core& core);

// The files service "plugin:fs|…" under the application data folder (file_commands.h).
void registerFileCommands(Core& core);

}  // namespace tomelin::service
