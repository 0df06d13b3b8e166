// store_bench: the record store's own figures for bench/store.py. `record STORE WORKERS
// RUNS` starts WORKERS processes that each open STORE and record RUNS unit runs (two areas
// each, as a demonstration run writes), all at once, and prints the time of each unit
// run's transaction: median, 95th percentile and the slowest, in milliseconds, one JSON
// object. `fill STORE WORKERS RUNS` records the same without timing (a store of 100 000
// runs for history to read).
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "store/record_store.h"

namespace {

using tuflash::store::RecordStore;
using tuflash::store::UnitRun;

UnitRun bench_run(int worker, int i) {
  UnitRun run;
  run.host_name = "bench";
  run.version = "bench";
  run.parameter_file = "DEMO.DAT";
  run.parameter_sha256 = "db73f78814fd1838a4e9a14f4f9e3ac870ba7b6b1e96383451274d299c386f76";
  run.image_file = "a:\\DEMO.BIN";
  run.image_sha256 = "0f7dcd8e4eb3055b0502f942a51c98a0e98f3a4e156f18faf1d5c14cfda84743";
  run.items = "3,4,6";
  run.slot = "slot" + std::to_string(worker);
  run.device = "/dev/ttyUSB" + std::to_string(worker);
  run.serial_number = std::to_string(worker * 1000000 + i);
  run.started_at = tuflash::store::utc_now();
  run.ended_at = run.started_at;
  run.result = i % 50 == 0 ? "failed" : "ok";
  run.full_check_sum_read = 0x1FCFAF51;
  run.full_check_sum_expected = 0x1FCFAF51;
  run.areas = {{1, "erase", 0, 2, std::nullopt, true}, {2, "write", 0, 0x1800, 0x79751, true}};
  return run;
}

// One worker: its transactions' times in microseconds, as text lines on `out`.
int worker(const std::string& target, int index, int runs, int out) {
  std::string error;
  auto store = RecordStore::open(target, "", false, &error);
  if (!store) {
    std::fprintf(stderr, "store_bench: %s\n", error.c_str());
    return 1;
  }
  std::string lines;
  for (int i = 0; i < runs; ++i) {
    const UnitRun run = bench_run(index, i);
    bool spooled = false;
    const auto start = std::chrono::steady_clock::now();
    if (!store->record_run(run, &spooled, &error)) {
      std::fprintf(stderr, "store_bench: %s\n", error.c_str());
      return 1;
    }
    const auto us = std::chrono::duration_cast<std::chrono::microseconds>(
                        std::chrono::steady_clock::now() - start)
                        .count();
    lines += std::to_string(us) + "\n";
  }
  for (std::size_t done = 0; done < lines.size();) {
    const ssize_t n = ::write(out, lines.data() + done, lines.size() - done);
    if (n <= 0) return 1;
    done += static_cast<std::size_t>(n);
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fputs("usage: store_bench record|fill STORE WORKERS RUNS\n", stderr);
    return 2;
  }
  const std::string mode = argv[1];
  const std::string target = argv[2];
  const int workers = std::atoi(argv[3]);
  const int runs = std::atoi(argv[4]);
  std::string error;
  if (!RecordStore::open(target, "", true, &error)) {  // the schema, once
    std::fprintf(stderr, "store_bench: %s\n", error.c_str());
    return 1;
  }
  int fds[2];
  if (::pipe(fds) != 0) return 1;
  std::vector<pid_t> pids;
  for (int w = 0; w < workers; ++w) {
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::close(fds[0]);
      ::_exit(worker(target, w, runs, fds[1]));
    }
    pids.push_back(pid);
  }
  ::close(fds[1]);
  std::string text;
  char buf[65536];
  for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;)
    text.append(buf, static_cast<std::size_t>(n));
  int failed = 0;
  for (const pid_t pid : pids) {
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) ++failed;
  }
  if (failed != 0) return 1;
  if (mode != "record") return 0;
  std::vector<long> us;
  for (std::size_t pos = 0; pos < text.size();) {
    const std::size_t end = text.find('\n', pos);
    us.push_back(std::stol(text.substr(pos, end - pos)));
    pos = end + 1;
  }
  std::sort(us.begin(), us.end());
  if (us.empty()) return 1;
  const auto ms = [&](std::size_t i) { return static_cast<double>(us[i]) / 1000.0; };
  std::printf("{\"transactions\": %zu, \"median_ms\": %.3f, \"p95_ms\": %.3f, \"max_ms\": %.3f}\n",
              us.size(), ms(us.size() / 2), ms(us.size() * 95 / 100), ms(us.size() - 1));
  return 0;
}
