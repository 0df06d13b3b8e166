// The record store on both back ends: the same cases on a SQLite file and on a private
// PostgreSQL server (testing/private_postgres.h), a fresh database each.
#include "store/record_store.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "store/sql_connection.h"
#include "testing/private_postgres.h"
#include "testing/scratch_dir.h"

namespace tuflash::store {
namespace {

UnitRun sample_run(const std::string& slot, const std::string& result, const std::string& ended) {
  UnitRun run;
  run.id = new_run_id();
  run.host_name = "station-1";
  run.version = "2.0.0";
  run.parameter_file = "DEMO.DAT";
  run.parameter_sha256 = "aa11";
  run.image_file = "DEMO.BIN";
  run.image_sha256 = "bb22";
  run.items = "3,4";
  run.slot = slot;
  run.device = "/dev/ttyUSB0";
  run.started_at = ended;
  run.ended_at = ended;
  run.result = result;
  run.status = result == "ok" ? 0 : 7;
  run.failed_item = result == "ok" ? 0 : 4;
  run.message_code = result == "ok" ? 0 : 19;
  run.message_text = result == "ok" ? "" : "Cannot receive Write-Completion.";
  run.full_check_sum_read = 0x1FCFAF51;
  run.full_check_sum_expected = 0x1FCFAF51;
  run.areas = {{1, "erase", 0, 2, std::nullopt, true}, {2, "write", 0, 0x1800, 0x79751, true}};
  return run;
}

class RecordStoreTest : public ::testing::TestWithParam<std::string> {
 protected:
  void SetUp() override {
    if (GetParam() == "sqlite") {
      target_ = (dir_.path() / "records.db").string();
      return;
    }
    std::string why;
    server_ = testing_pg::shared_postgres(&why);
    ASSERT_NE(server_, nullptr) << why;
    // A database of this test's own on the shared server.
    const std::string name = "t" + std::to_string(::getpid()) + "_" + std::to_string(++databases_);
    auto admin = open_postgres(server_->url(), &why);
    ASSERT_TRUE(admin) << why;
    ASSERT_TRUE(admin->exec("CREATE DATABASE " + name, {}, nullptr, &why)) << why;
    const std::string& url = server_->url();
    target_ = "postgresql://tuflash@/" + name + url.substr(url.find('?'));
  }

  std::unique_ptr<RecordStore> open_store(std::string* error) {
    return RecordStore::open(target_, (dir_.path() / kSpoolFile).string(), true, error);
  }

  ScratchDir dir_;
  std::string target_;
  testing_pg::PrivatePostgres* server_ = nullptr;
  static inline int databases_ = 0;
};

TEST_P(RecordStoreTest, AUnitRunIsKeptOnceWithItsAreas) {
  std::string error;
  auto store = open_store(&error);
  ASSERT_TRUE(store) << error;
  const UnitRun run = sample_run("ttyUSB0", "ok", "2026-12-26T01:00:00.000Z");
  bool spooled = true;
  ASSERT_TRUE(store->record_run(run, &spooled, &error)) << error;
  EXPECT_FALSE(spooled);
  ASSERT_TRUE(store->record_run(run, &spooled, &error)) << error;  // sent twice: kept once

  History h;
  ASSERT_TRUE(store->history({}, &h, &error)) << error;
  ASSERT_EQ(h.runs.size(), 1u);
  EXPECT_EQ(h.runs[0].id, run.id);
  EXPECT_EQ(h.runs[0].full_check_sum_read, 0x1FCFAF51u);
  EXPECT_EQ(h.runs[0].image_sha256, "bb22");
  EXPECT_EQ(h.spooled, 0);

  // Reopened, the schema is found as it was and the run is still there.
  store.reset();
  store = open_store(&error);
  ASSERT_TRUE(store) << error;
  ASSERT_TRUE(store->history({}, &h, &error)) << error;
  EXPECT_EQ(h.runs.size(), 1u);
}

TEST_P(RecordStoreTest, HistoryFiltersAndYieldsPerJobAndSlot) {
  std::string error;
  auto store = open_store(&error);
  ASSERT_TRUE(store) << error;
  bool spooled = false;
  struct Row {
    const char* slot;
    const char* result;
    const char* ended;
    const char* serial;
  };
  const Row rows[] = {{"a", "ok", "2026-12-25T10:00:00.000Z", "100"},
                      {"a", "failed", "2026-12-26T10:00:00.000Z", "101"},
                      {"b", "ok", "2026-12-26T11:00:00.000Z", "101"},
                      {"b", "ok", "2026-12-26T12:00:00.000Z", "102"}};
  for (const Row& r : rows) {
    UnitRun run = sample_run(r.slot, r.result, r.ended);
    run.serial_number = r.serial;
    ASSERT_TRUE(store->record_run(run, &spooled, &error)) << error;
  }
  History h;
  ASSERT_TRUE(store->history({}, &h, &error)) << error;
  ASSERT_EQ(h.runs.size(), 4u);
  EXPECT_EQ(h.runs[0].ended_at, "2026-12-26T12:00:00.000Z");  // newest first
  ASSERT_EQ(h.jobs.size(), 1u);
  EXPECT_EQ(h.jobs[0].runs, 4);
  EXPECT_EQ(h.jobs[0].passed, 3);
  ASSERT_EQ(h.slots.size(), 2u);
  EXPECT_EQ(h.slots[0].name, "a");
  EXPECT_EQ(h.slots[0].passed, 1);
  EXPECT_EQ(h.slots[1].passed, 2);

  HistoryQuery unit;
  unit.unit = "101";
  ASSERT_TRUE(store->history(unit, &h, &error)) << error;
  EXPECT_EQ(h.runs.size(), 2u);
  HistoryQuery since;
  since.since = "2026-12-26";
  ASSERT_TRUE(store->history(since, &h, &error)) << error;
  EXPECT_EQ(h.runs.size(), 3u);
  EXPECT_EQ(h.slots[0].runs, 1);  // slot a since then: its failed run alone
  HistoryQuery failed;
  failed.failed = true;
  ASSERT_TRUE(store->history(failed, &h, &error)) << error;
  ASSERT_EQ(h.runs.size(), 1u);
  EXPECT_EQ(h.runs[0].message_code, 19);
  HistoryQuery two;
  two.limit = 2;
  ASSERT_TRUE(store->history(two, &h, &error)) << error;
  EXPECT_EQ(h.runs.size(), 2u);
}

TEST_P(RecordStoreTest, CountersAreKeptPerStation) {
  std::string error;
  auto store = open_store(&error);
  ASSERT_TRUE(store) << error;
  ASSERT_TRUE(store->store_counters("s1", {{"cycles", 3}, {"passed", 5}}, &error)) << error;
  ASSERT_TRUE(store->store_counters("s1", {{"cycles", 4}}, &error)) << error;
  ASSERT_TRUE(store->store_counters("s2", {{"cycles", 9}}, &error)) << error;
  std::map<std::string, std::int64_t> counters;
  ASSERT_TRUE(store->load_counters("s1", &counters, &error)) << error;
  EXPECT_EQ(counters, (std::map<std::string, std::int64_t>{{"cycles", 4}, {"passed", 5}}));
  ASSERT_TRUE(store->load_counters("none", &counters, &error)) << error;
  EXPECT_TRUE(counters.empty());
}

TEST_P(RecordStoreTest, ASerialNumberIsUsedUpOnlyByAPass) {
  std::string error;
  auto store = open_store(&error);
  ASSERT_TRUE(store) << error;
  std::uint64_t first = 0;
  std::uint64_t second = 0;
  ASSERT_TRUE(store->take_serial_number("sn", 1000, &first, &error)) << error;
  ASSERT_TRUE(store->take_serial_number("sn", 1000, &second, &error)) << error;
  EXPECT_EQ(first, 1000u);
  EXPECT_EQ(second, 1001u);  // held by a unit that runs: not given twice

  bool spooled = false;
  UnitRun failed = sample_run("a", "failed", "2026-12-26T10:00:00.000Z");
  failed.serial_sequence = "sn";
  failed.serial_value = first;
  ASSERT_TRUE(store->record_run(failed, &spooled, &error)) << error;
  std::uint64_t next = 0;
  ASSERT_TRUE(store->take_serial_number("sn", 1000, &next, &error)) << error;
  EXPECT_EQ(next, 1000u);  // the failed unit's number goes to the next unit

  UnitRun passed = sample_run("a", "ok", "2026-12-26T10:01:00.000Z");
  passed.serial_sequence = "sn";
  passed.serial_value = next;
  ASSERT_TRUE(store->record_run(passed, &spooled, &error)) << error;
  ASSERT_TRUE(store->give_back_serial_number("sn", second, &error)) << error;
  ASSERT_TRUE(store->take_serial_number("sn", 1000, &next, &error)) << error;
  EXPECT_EQ(next, 1001u);
  ASSERT_TRUE(store->take_serial_number("sn", 1000, &next, &error)) << error;
  EXPECT_EQ(next, 1002u);
}

TEST_P(RecordStoreTest, ManyWritersAtOnceLoseNoRun) {
  std::string error;
  ASSERT_TRUE(open_store(&error)) << error;  // the schema made once, as the parent does
  constexpr int kWriters = 8;
  constexpr int kRuns = 15;
  std::atomic<int> failures{0};
  std::vector<std::thread> writers;
  writers.reserve(kWriters);
  for (int w = 0; w < kWriters; ++w) {
    writers.emplace_back([&, w] {
      std::string why;
      auto own = RecordStore::open(target_, "", false, &why);
      if (!own) {
        ++failures;
        return;
      }
      for (int i = 0; i < kRuns; ++i) {
        bool spooled = false;
        if (!own->record_run(sample_run("w" + std::to_string(w), "ok", utc_now()), &spooled, &why))
          ++failures;
      }
    });
  }
  for (std::thread& t : writers) t.join();
  EXPECT_EQ(failures.load(), 0);
  auto store = open_store(&error);
  ASSERT_TRUE(store) << error;
  History h;
  HistoryQuery all;
  all.limit = 0;
  ASSERT_TRUE(store->history(all, &h, &error)) << error;
  EXPECT_EQ(h.runs.size(), static_cast<std::size_t>(kWriters * kRuns));
  EXPECT_EQ(h.slots.size(), static_cast<std::size_t>(kWriters));
}

TEST_P(RecordStoreTest, AStoreOfANewerSchemaIsRefused) {
  std::string error;
  ASSERT_TRUE(open_store(&error)) << error;
  {
    auto db = is_postgres_target(target_) ? open_postgres(target_, &error)
                                          : open_sqlite(target_, false, &error);
    ASSERT_TRUE(db) << error;
    ASSERT_TRUE(db->exec("UPDATE schema_version SET version = 99", {}, nullptr, &error)) << error;
  }
  EXPECT_FALSE(open_store(&error));
  EXPECT_NE(error.find("schema 99 was made by a newer tuflash"), std::string::npos) << error;
}

INSTANTIATE_TEST_SUITE_P(BothBackEnds, RecordStoreTest, ::testing::Values("sqlite", "postgres"),
                         [](const auto& info) { return info.param; });

// A server that goes away while a unit runs: the run waits in the spool, is sent when the
// server is back, and is kept once however often it is sent.
TEST(RecordStorePostgres, AServerThatWentAwayGetsTheSpooledRunsWhenBack) {
  std::string error;
  testing_pg::PrivatePostgres server;
  ASSERT_TRUE(server.start(&error)) << error;
  const ScratchDir dir;
  const std::string spool = (dir.path() / kSpoolFile).string();
  auto store = RecordStore::open(server.url(), spool, true, &error);
  ASSERT_TRUE(store) << error;

  ASSERT_TRUE(server.stop_server());
  const UnitRun run = sample_run("a", "ok", "2026-12-26T10:00:00.000Z");
  bool spooled = false;
  ASSERT_TRUE(store->record_run(run, &spooled, &error)) << error;
  EXPECT_TRUE(spooled);
  ASSERT_TRUE(store->record_run(sample_run("b", "failed", utc_now()), &spooled, &error));
  EXPECT_EQ(store->spooled_count(), 2);
  // Away at start: refused, and the rows still wait.
  EXPECT_FALSE(RecordStore::open(server.url(), spool, true, &error));
  EXPECT_NE(error.find("cannot open the record store"), std::string::npos) << error;

  ASSERT_TRUE(server.start_server());
  auto again = RecordStore::open(server.url(), spool, true, &error);
  ASSERT_TRUE(again) << error;
  EXPECT_EQ(again->spooled_count(), 0);
  // The first store's connection is back too; the same run sent again is kept once.
  ASSERT_TRUE(store->record_run(run, &spooled, &error)) << error;
  EXPECT_FALSE(spooled);
  History h;
  ASSERT_TRUE(again->history({}, &h, &error)) << error;
  EXPECT_EQ(h.runs.size(), 2u);
  EXPECT_EQ(h.spooled, 0);
}

TEST(RecordStorePostgres, AServerNotReachedIsClearAndShowsNoPassword) {
  const ScratchDir dir;
  std::string error;
  const std::string url =
      "postgresql://line:s3cret@/records?host=" + (dir.path() / "nowhere").string();
  EXPECT_FALSE(RecordStore::open(url, "", true, &error));
  EXPECT_NE(error.find("cannot open the record store postgresql://line:***@/records"),
            std::string::npos)
      << error;
  EXPECT_EQ(error.find("s3cret"), std::string::npos) << error;
}

TEST(RedactedTarget, HidesThePasswordOnly) {
  const std::pair<const char*, const char*> cases[] = {
      {"postgresql://u:pw@db.example/line", "postgresql://u:***@db.example/line"},
      {"postgres://u:p@ss:w@host:5432/db", "postgres://u:***@host:5432/db"},
      {"postgresql://u@host/db", "postgresql://u@host/db"},
      {"postgresql://host/db?user=u&password=pw&sslmode=require",
       "postgresql://host/db?user=u&password=***&sslmode=require"},
      {"records.db", "records.db"},
  };
  for (const auto& [given, shown] : cases) EXPECT_EQ(redacted_target(given), shown) << given;
}

TEST(TargetWithoutPassword, LeavesTheUrlForPgpassword) {
  struct Case {
    const char* given;
    const char* url;
    const char* password;
  };
  const Case cases[] = {
      {"postgresql://u:p%40ss@db/line", "postgresql://u@db/line", "p@ss"},
      {"postgres://u@db/line", "postgres://u@db/line", ""},
      {"postgresql://db/x?password=pw&sslmode=require", "postgresql://db/x?sslmode=require", "pw"},
      {"postgresql://db/x?sslmode=require&password=pw", "postgresql://db/x?sslmode=require", "pw"},
      {"records.db", "records.db", ""},
  };
  for (const Case& c : cases) {
    std::string password;
    EXPECT_EQ(target_without_password(c.given, &password), c.url) << c.given;
    EXPECT_EQ(password, c.password) << c.given;
  }
}

TEST(UnitRunJson, ComesBackAsItWent) {
  UnitRun run = sample_run("a", "failed", "2026-12-26T10:00:00.000Z");
  run.serial_sequence = "sn";
  run.serial_value = 77;
  run.full_check_sum_expected.reset();
  UnitRun back;
  ASSERT_TRUE(unit_run_from_json(unit_run_json(run), &back));
  EXPECT_EQ(unit_run_json(back), unit_run_json(run));
  EXPECT_FALSE(unit_run_from_json("{\"id\":1}", &back));
}

}  // namespace
}  // namespace tuflash::store
