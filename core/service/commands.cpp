#include "core/service/commands.h"

namespace tomelin::service {

void registerAllCommands(Core& core) {
  registerStoreCommands(core);
}

}  // namespace tomelin::service
