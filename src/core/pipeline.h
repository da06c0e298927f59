// RunPipelined: two stages of a loop on two threads, so that making the
// next item (reading and building a piece of a map) overlaps with
// consuming the current one (writing it to the disk).
#pragma once

#include <cstdint>
#include <functional>

namespace vorbel {

// The number of items in flight, and so the number of buffers the stages
// take turns at: item k uses buffer k % kPipelineSlots.
inline constexpr int kPipelineSlots = 2;

// Calls make(k, k % kPipelineSlots) for k = 0 to count - 1 on a thread of
// its own, and consume(k, k % kPipelineSlots) for each k, in order, on the
// calling thread once make(k) has returned. make(k) starts only after
// consume(k - kPipelineSlots) has returned, so the two never share a
// buffer. When a call of either stage throws, no further call of either is
// started, the other thread is waited for, and the exception goes on to the
// caller (the consumer's, when both threw). Where no thread can be started,
// the stages take turns on the calling thread.
void RunPipelined(int64_t count, const std::function<void(int64_t, int)>& make,
                  const std::function<void(int64_t, int)>& consume);

}  // namespace vorbel
