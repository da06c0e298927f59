// The two-stage loop that overlaps reading and building a piece of a map
// with writing the one before: order, buffer turns, and errors on either
// side.
#include "pipeline.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

namespace vorbel {
namespace {

// Records the calls of both stages, in the order they happen.
class Journal {
 public:
  void Add(const std::string& entry) {
    std::lock_guard<std::mutex> lock(mutex_);
    entries_.push_back(entry);
  }
  std::vector<std::string> entries() {
    std::lock_guard<std::mutex> lock(mutex_);
    return entries_;
  }
  // The place of an entry, or -1.
  int At(const std::string& entry) {
    const std::vector<std::string> all = entries();
    for (size_t i = 0; i < all.size(); ++i) {
      if (all[i] == entry) return static_cast<int>(i);
    }
    return -1;
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> entries_;
};

std::string Name(const char* what, int64_t k) { return what + std::to_string(k); }

TEST(RunPipelined, EveryItemIsMadeThenConsumedInOrderWithoutSharingABuffer) {
  for (const int64_t count : {0, 1, 2, 3, 50}) {
    SCOPED_TRACE("count " + std::to_string(count));
    Journal journal;
    // What each buffer holds: make writes its item's number, consume checks
    // that it is still there.
    std::vector<int64_t> buffers(kPipelineSlots, -1);
    std::vector<int64_t> consumed;
    RunPipelined(
        count,
        [&](int64_t k, int b) {
          EXPECT_EQ(b, k % kPipelineSlots);
          journal.Add(Name("make", k));
          buffers[b] = k;
        },
        [&](int64_t k, int b) {
          EXPECT_EQ(b, k % kPipelineSlots);
          EXPECT_EQ(buffers[b], k) << "buffer " << b << " was overwritten too early";
          consumed.push_back(k);
          journal.Add(Name("consume", k));
        });
    ASSERT_EQ(static_cast<int64_t>(consumed.size()), count);
    for (int64_t k = 0; k < count; ++k) {
      EXPECT_EQ(consumed[k], k);
      EXPECT_LT(journal.At(Name("make", k)), journal.At(Name("consume", k)));
      if (k >= kPipelineSlots) {
        EXPECT_LT(journal.At(Name("consume", k - kPipelineSlots)), journal.At(Name("make", k)));
      }
    }
  }
}

TEST(RunPipelined, AFailingMakeStopsBothStagesAndItsErrorGoesOn) {
  for (const int64_t failing : {0, 1, 4, 9}) {
    SCOPED_TRACE("make fails at " + std::to_string(failing));
    std::atomic<int64_t> made{0};
    std::vector<int64_t> consumed;
    try {
      RunPipelined(
          10,
          [&](int64_t k, int) {
            if (k == failing) throw std::runtime_error("Cannot read file x.bak");
            ++made;
          },
          [&](int64_t k, int) { consumed.push_back(k); });
      ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), "Cannot read file x.bak");
    }
    EXPECT_EQ(made.load(), failing) << "nothing is made after the failure";
    // Items made before the failure may have been consumed, never later ones.
    EXPECT_LE(static_cast<int64_t>(consumed.size()), failing);
    for (size_t i = 0; i < consumed.size(); ++i) EXPECT_EQ(consumed[i], static_cast<int64_t>(i));
  }
}

TEST(RunPipelined, AFailingConsumeStopsTheMakerAndItsErrorGoesOn) {
  for (const int64_t failing : {0, 1, 5, 9}) {
    SCOPED_TRACE("consume fails at " + std::to_string(failing));
    std::atomic<int64_t> made{0};
    int64_t consumed = 0;
    try {
      RunPipelined(
          10, [&](int64_t, int) { ++made; },
          [&](int64_t k, int) {
            if (k == failing) throw std::runtime_error("Cannot write file x.vbl");
            ++consumed;
          });
      ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), "Cannot write file x.vbl");
    }
    EXPECT_EQ(consumed, failing);
    // The maker never gets more than the buffers ahead of the consumer.
    EXPECT_LE(made.load(), failing + kPipelineSlots);
    EXPECT_GE(made.load(), failing + 1);
  }
}

}  // namespace
}  // namespace vorbel
