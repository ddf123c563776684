/*
 * Sizes a batch of calls for both operations first, then times the two batches back to back in
 * `rounds` rounds. A round yields one ratio and one anchor time, and the medians of the two lists
 * are the result, so a few disturbed rounds barely move it. `rounds` must be at least 1, since the
 * median needs a value.
 */
#include "interleaved.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>

namespace bench {

namespace {

using clock = std::chrono::steady_clock;

double seconds_per_call(const std::function<void()>& op, long calls) {
  const auto start = clock::now();
  for (long i = 0; i < calls; ++i) op();
  return std::chrono::duration<double>(clock::now() - start).count() / static_cast<double>(calls);
}

// Calls enough for one sample, from a first call that also warms the caches.
long calls_per_sample(const std::function<void()>& op, double sample_seconds) {
  double once = seconds_per_call(op, 1);
  // One very short call is mostly clock noise, so it is timed again as the mean of 100. With 0.1 s
  // samples, a 20 µs call is under the 1 ms limit and gets 5000 calls; a 0.3 s call rounds to 0
  // and is raised to 1.
  if (once < sample_seconds / 100) once = seconds_per_call(op, 100);
  return std::max(1L, std::lround(sample_seconds / once));
}

}  // namespace

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

compared interleaved(const std::function<void()>& figure, const std::function<void()>& anchor,
                     int rounds, double sample_seconds) {
  const long figure_calls = calls_per_sample(figure, sample_seconds);
  const long anchor_calls = calls_per_sample(anchor, sample_seconds);
  std::vector<double> ratios, anchor_times;
  for (int r = 0; r < rounds; ++r) {
    double figure_time, anchor_time;
    if (r % 2 == 0) {
      figure_time = seconds_per_call(figure, figure_calls);
      anchor_time = seconds_per_call(anchor, anchor_calls);
    } else {
      anchor_time = seconds_per_call(anchor, anchor_calls);
      figure_time = seconds_per_call(figure, figure_calls);
    }
    ratios.push_back(figure_time / anchor_time);
    anchor_times.push_back(anchor_time);
  }
  return {median(ratios), median(anchor_times)};
}

}  // namespace bench
