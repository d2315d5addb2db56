// A batch of consecutive nonces searched on the device: the header template
// prepared once per work for every digit count, and a batch split into runs
// of one digit count (the device's search takes one at a time), whose
// candidates come back in nonce order as offsets into the batch.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "brask/gpu/device.h"
#include "brask/qd/nonce_hasher.h"
#include "common/status.h"
#include "trovdet.h"

namespace gpu {

// The template of one work for the device search, in the era of `height`,
// keeping the hashes that may meet the target `limit` was made from
// (FilterLimit).
class SearchTemplate {
 public:
  SearchTemplate(const qd::NonceHasher& hasher, std::uint64_t height, double limit);

  // Whether every nonce of first, first+1, ..., first+n-1 (wrapping past
  // 2^64 - 1) has a digit count the template can be searched with.
  bool covers(std::uint64_t first, std::size_t n) const;

  // The filter limit the template was made with.
  double limit() const { return limit_; }

  // The job for nonces of `digits` digits (covered).
  const trov_search_job& job(int digits) const { return *jobs_[static_cast<std::size_t>(digits)]; }

 private:
  double limit_;
  std::array<std::optional<trov_search_job>, 21> jobs_;  // by digit count; [0] unused
};

// The candidates of a searched batch: `index` is the offset from the batch's
// first nonce, in ascending order; `dropped` counts those the device had no
// room for.
using SearchFound = Device::Found;

// Searches the nonces first, first+1, ..., first+n-1 (wrapping past
// 2^64 - 1; covered by `tmpl`) on `dev`, one run per digit count, with room
// for `capacity` candidates per run.
common::Result<SearchFound> SearchBatch(Device& dev, const SearchTemplate& tmpl,
                                        std::uint64_t first, std::size_t n, std::int64_t capacity);

// The decimal digit count of v (1 to 20).
int DecimalDigits(std::uint64_t v);

}  // namespace gpu
