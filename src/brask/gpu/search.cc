/*
 * Splits a batch of consecutive nonces into runs that share one decimal digit count, since each
 * device job is built for a single digit count. The template prepares one job per digit count from
 * the hasher's midstate, covers checks that every run has a job, and SearchBatch sends each run to
 * the device, then shifts its candidate offsets back to batch positions.
 */
#include "brask/gpu/search.h"

#include <algorithm>
#include <cstring>

#include "brask/qd/pow.h"
#include "kernel/search_nonce.h"

namespace gpu {

int DecimalDigits(std::uint64_t v) { return TrovNonceDigits(v); }

namespace {

// The nonces from `first` that share its digit count, at most n (a run
// also ends where the nonces wrap to 0).
std::size_t RunLength(std::uint64_t first, std::size_t n) {
  const int digits = DecimalDigits(first);
  // Twenty digits run to 2^64 - 1, after which the nonces wrap to 0.
  if (digits == 20) return static_cast<std::size_t>(std::min<std::uint64_t>(n, ~first + 1));
  std::uint64_t next = 1;
  // next becomes 10^digits, the first nonce with one more digit; for example, first = 95 gives
  // next = 100 and a run of min(n, 5). Here digits is at most 19, so 10^19 still fits.
  for (int i = 0; i < digits; i++) next *= 10;
  return static_cast<std::size_t>(std::min<std::uint64_t>(n, next - first));
}

}  // namespace

SearchTemplate::SearchTemplate(const qd::NonceHasher& hasher, std::uint64_t height, double limit)
    : limit_(limit) {
  for (int d = 1; d <= 20; d++) {
    std::optional<qd::NonceHasher::Midstate> m = hasher.midstate(d);
    // Digit counts with no midstate, or with a tail too long for the job's buffer, keep an empty
    // slot, and covers refuses any batch that reaches them.
    if (!m || m->tail.size() > sizeof(trov_search_job::tail)) continue;
    trov_search_job job{};
    std::memcpy(job.state, m->state, sizeof job.state);
    std::memcpy(job.tail, m->tail.data(), m->tail.size());
    // This is integer division, so it counts the whole TROV_SEARCH_RATE blocks in the tail.
    job.blocks = static_cast<std::int32_t>(m->tail.size() / TROV_SEARCH_RATE);
    job.digits_at = static_cast<std::int32_t>(m->digitsAt);
    job.digits = d;
    job.ulvar = height >= qd::UlvarForkHeight ? 1 : 0;
    job.limit = limit;
    jobs_[static_cast<std::size_t>(d)] = job;
  }
}

bool SearchTemplate::covers(std::uint64_t first, std::size_t n) const {
  while (n > 0) {
    // The check walks the batch one run at a time; the unsigned addition wraps first to 0 exactly
    // where a 20-digit run ends.
    if (!jobs_[static_cast<std::size_t>(DecimalDigits(first))]) return false;
    const std::size_t run = RunLength(first, n);
    first += run;
    n -= run;
  }
  return true;
}

common::Result<SearchFound> SearchBatch(Device& dev, const SearchTemplate& tmpl,
                                        std::uint64_t first, std::size_t n, std::int64_t capacity) {
  SearchFound all;
  std::size_t done = 0;
  while (done < n) {
    const std::uint64_t from = first + done;
    const std::size_t run = RunLength(from, n - done);
    common::Result<Device::Found> f =
        dev.Search(tmpl.job(DecimalDigits(from)), from, static_cast<std::int64_t>(run), capacity);
    // If any run fails, the candidates already gathered from earlier runs are discarded.
    if (!f.ok()) return f.status();
    for (trov_candidate& c : f->cands) {
      // The device numbers candidates from the run's first nonce; adding done makes them offsets
      // from the batch's first nonce.
      c.index += done;
      all.cands.push_back(c);
    }
    all.dropped += f->dropped;
    done += run;
  }
  return all;
}

}  // namespace gpu
