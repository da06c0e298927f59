// A hard stop at random moments of a vorbelconv-cli batch of 20 files, again
// and again: afterwards every original's bytes exist, under its own name or
// under its backup name. The stop is kill -9 on POSIX and TerminateProcess
// (the task manager's "End task") on Windows. The seed of the delays is
// printed, and VORBEL_KILL_SEED replays a run.
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <iostream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "reliability_support.h"
#include "support/system.h"

namespace vorbel::test {
namespace {

using Clock = std::chrono::steady_clock;

constexpr int kFiles = 20;
#ifdef _WIN32
// Under Wine, where the Windows build's tests run, each start of a Windows
// program costs a tenth of a second or more: half the kills keep the test
// within the time of the others.
constexpr int kKills = 50;
#else
constexpr int kKills = 100;
#endif

TEST(KillDuringBatch, EveryOriginalSurvivesUnderItsNameOrItsBackup) {
  const std::string cli = BuiltProgram("vorbelconv-cli");
  std::vector<Bytes> originals;
  for (int i = 0; i < kFiles; ++i) {
    originals.push_back(MapWithEveryObject(8, 6, static_cast<uint8_t>(i)));
  }
  auto names_in = [](const TempDir& dir) {
    std::vector<std::string> names;
    for (int i = 0; i < kFiles; ++i) names.push_back(dir / ("map" + std::to_string(i) + ".vbl"));
    return names;
  };
  auto backup_of = [](const std::string& name) { return name.substr(0, name.size() - 4) + ".bak"; };

  // Whole batches without a kill set the range of the delays: the shortest
  // of three, so that on a busy machine, where one batch may take far
  // longer than the next, a kill still lands before the end nearly always.
  Clock::duration batch_time = Clock::duration::max();
  for (int round = 0; round < 3; ++round) {
    TempDir dir;
    const std::vector<std::string> names = names_in(dir);
    for (int i = 0; i < kFiles; ++i) WriteFile(names[i], originals[i]);
    const auto start = Clock::now();
    Child batch(cli, names);
    ASSERT_TRUE(batch.started());
    const int status = batch.Wait();
    batch_time = std::min(batch_time, Clock::now() - start);
    ASSERT_EQ(status, 0) << "the batch fails unkilled";
  }
  const auto max_delay_us = std::max<int64_t>(
      1, std::chrono::duration_cast<std::chrono::microseconds>(batch_time).count());

  const char* seed_env = std::getenv("VORBEL_KILL_SEED");
  const uint32_t seed = seed_env ? static_cast<uint32_t>(std::strtoul(seed_env, nullptr, 10))
                                 : std::random_device{}();
  std::mt19937 rng(seed);
  int64_t delay_range_us = max_delay_us;

  int runs = 0, kills = 0, mid_batch = 0, lost = 0;
  // The runs go on until the kills have landed; the deadline only stops a
  // test that could never get there (a busy machine takes longer, and
  // under Wine a start alone can take a few tenths of a second).
  const auto deadline = Clock::now() + std::chrono::seconds(120);
  while (kills < kKills && Clock::now() < deadline) {
    ++runs;
    TempDir dir;
    const std::vector<std::string> names = names_in(dir);
    for (int i = 0; i < kFiles; ++i) WriteFile(names[i], originals[i]);
    const int64_t delay = std::uniform_int_distribution<int64_t>(0, delay_range_us)(rng);
    {
      Child batch(cli, names);
      ASSERT_TRUE(batch.started());
      std::this_thread::sleep_for(std::chrono::microseconds(delay));
      // A batch that was over before its kill runs faster now than in
      // the rounds above (under Wine a start alone varies by tenths of a
      // second): the later delays stay below this one. After a kill the
      // range grows back towards the whole batch.
      if (batch.Kill()) {
        ++kills;
        delay_range_us = std::min(max_delay_us, delay_range_us + delay_range_us / 8 + 1);
      } else {
        delay_range_us = std::max<int64_t>(1, delay * 3 / 4);
      }
    }

    int backups = 0;
    for (int i = 0; i < kFiles; ++i) {
      const std::string bak = backup_of(names[i]);
      const bool kept = (FileExists(names[i]) && ReadFile(names[i]) == originals[i]) ||
                        (FileExists(bak) && ReadFile(bak) == originals[i]);
      backups += FileExists(bak);
      if (!kept) {
        ++lost;
        ADD_FAILURE() << names[i] << " is lost after a kill at " << delay << " us (seed " << seed
                      << ")";
      }
    }
    if (backups > 0 && backups < kFiles) ++mid_batch;
  }
  std::cout << "batch of " << kFiles << " files, unkilled " << max_delay_us
            << " us (delays at last up to " << delay_range_us << " us); " << runs << " runs, "
            << kills << " kills (" << mid_batch
            << " between the first file and the last), files lost: " << lost << " (seed " << seed
            << ")\n";
  EXPECT_GE(kills, kKills);
  EXPECT_EQ(lost, 0);
}

}  // namespace
}  // namespace vorbel::test
