// Every command set of the core, registered when the application context starts.
#pragma once

namespace tomelin::service {

class Core;

void registerAllCommands(Core& core);

// The SQL service as "plugin:sql|load", "|execute", "|select", "|close", and settings and device commands.
void registerStoreCommands(Core& core);

}  // namespace tomelin::service
