// tomelin-cloud under load: 50 clients at once, each its own account on its own keep-alive connection,
// alternating a small upsert (2 settings rows) and a cursor read, over loopback against the real server
// and PostgreSQL. Reports requests per second, the 99th percentile latency and the server's resident
// memory (PostgreSQL's processes not included).
#include <benchmark/benchmark.h>
#include <httplib.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <mutex>

#include "cloud/testing/cloud_process.h"

namespace {

using tomelin::cloud::testing::CloudProcess;
using Json = nlohmann::json;

std::mutex latenciesMutex;
std::vector<double> latencies;  // milliseconds, every request of the run

double serverMemoryMb(int pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
  }
  return 0;
}

void BM_CloudUpsertAndRead(benchmark::State& state) {
  CloudProcess& cloud = CloudProcess::shared();
  static std::vector<std::string> tokens;
  static std::once_flag accounts;
  std::call_once(accounts, [&] {
    for (int i = 0; i < 50; ++i) tokens.push_back(cloud.signUp("bench").accessToken);
  });
  if (state.thread_index() == 0) {
    std::lock_guard lock(latenciesMutex);
    latencies.clear();
  }
  const std::string& token = tokens[static_cast<size_t>(state.thread_index()) % tokens.size()];
  httplib::Client client(cloud.url());
  client.set_keep_alive(true);
  client.set_read_timeout(60, 0);
  httplib::Headers headers{{"apikey", cloud.key()}, {"Authorization", "Bearer " + token},
                           {"Prefer", "resolution=merge-duplicates,return=minimal"}};
  std::vector<double> mine;
  int64_t n = 0;
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    bool ok;
    std::string failure;
    if (n % 2 == 0) {
      Json rows = Json::array({{{"key", "k" + std::to_string(n % 20)}, {"value", std::to_string(n)}, {"updated_at", "2026-01-01T00:00:00.000Z"}},
                               {{"key", "theme"}, {"value", "dark"}, {"updated_at", "2026-01-01T00:00:00.000Z"}}});
      auto r = client.Post("/rest/v1/settings?on_conflict=user_id,key", headers, rows.dump(), "application/json");
      ok = r && r->status == 201;
      if (!ok) failure = r ? std::to_string(r->status) + " " + r->body : httplib::to_string(r.error());
    } else {
      auto r = client.Get("/rest/v1/settings?select=*&server_updated_at=gt.2020-01-01T00%3A00%3A00Z&order=server_updated_at.asc&limit=500", headers);
      ok = r && r->status == 200;
      if (!ok) failure = r ? std::to_string(r->status) + " " + r->body : httplib::to_string(r.error());
    }
    mine.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    if (!ok) {
      state.SkipWithError(("a request failed: " + failure).c_str());
      break;
    }
    ++n;
  }
  {
    std::lock_guard lock(latenciesMutex);
    latencies.insert(latencies.end(), mine.begin(), mine.end());
  }
  state.counters["requests/s"] = benchmark::Counter(static_cast<double>(n), benchmark::Counter::kIsRate);
  if (state.thread_index() == 0) {
    // Thread 0 reports once every client has finished its share (the framework joins them first).
    state.counters["server_rss_MB"] = serverMemoryMb(cloud.pid());
  }
}

// The percentile is computed after the run, from all clients' latencies.
void BM_CloudLatencyReport(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(latencies.size());
  std::vector<double> all;
  {
    std::lock_guard lock(latenciesMutex);
    all = latencies;
  }
  std::sort(all.begin(), all.end());
  if (all.empty()) return;
  state.counters["p50_ms"] = all[all.size() / 2];
  state.counters["p99_ms"] = all[std::min(all.size() - 1, all.size() * 99 / 100)];
  state.counters["requests"] = static_cast<double>(all.size());
  state.counters["server_rss_MB"] = serverMemoryMb(CloudProcess::shared().pid());
}

BENCHMARK(BM_CloudUpsertAndRead)->Threads(50)->UseRealTime()->MinTime(5.0);
BENCHMARK(BM_CloudLatencyReport)->Iterations(1);

}  // namespace
