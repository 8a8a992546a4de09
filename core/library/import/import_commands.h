// The library's import commands: "library.list", "library.import" {paths, notSent?} (with "import-progress" events),
// "library.stopImport", "library.rename", "library.remove" and "library.repairTitles".
#pragma once

#include <atomic>
#include <optional>
#include <string>
#include <vector>

#include "core/library/import/book_import.h"
#include "core/service/registry.h"

namespace tomelin::service {
class Core;
}

namespace tomelin::library {

struct ImportBatchResult {
  std::vector<BookImportResult> results;
  ImportNotice notice;  // with the stopped note first when the batch was stopped
};

// The whole batch flow after the reader chose paths: finding, adding one file after the other, the notice.
// progress(label, done, total, current) with label "Finding" or "Adding". notSent: files the reader chose
// but stopped before they reached the program (browser mode sends files first); the stopped note counts them.
using BatchProgress = std::function<void(const std::string& label, size_t done, size_t total,
                                         const std::optional<std::string>& current)>;
ImportBatchResult importBatch(service::Core& core, const std::vector<std::string>& paths,
                              const BatchProgress& progress, const std::atomic<bool>& stop, size_t notSent = 0);

service::Json toJson(const BookImportResult& result);
service::Json toJson(const ImportNotice& notice);

}  // namespace tomelin::library
