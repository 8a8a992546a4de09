/*
 * Calls each command set's own registration function on the one core; the Core constructor runs it
 * after the store, account and event subscriptions exist. A set declared in the header but not
 * called here would have its commands answered as unknown.
 */
#include "core/service/commands.h"

namespace tomelin::service {

void registerAllCommands(Core& core) {
  registerStoreCommands(core);
  registerFormatCommands(core);
  registerImportCommands(core);
  registerGenreCommands(core);
  registerShelfCommands(core);
  registerLibraryViewCommands(core);
  registerToReadCommands(core);
  registerCoverCommands(core);
  registerReaderCommands(core);
  registerGoalCommands(core);
  registerProgressCommands(core);
  registerHighlightCommands(core);
  registerAchievementCommands(core);
  registerFocusCommands(core);
  registerAccountCommands(core);
  registerSyncCommands(core);
  registerStudyCommands(core);
  registerRetainCommands(core);
  registerMasteryCommands(core);
  registerReviewDeckCommands(core);
  registerFileCommands(core);
  registerVoiceCommands(core);
  registerUpdateCommands(core);
}

}  // namespace tomelin::service
