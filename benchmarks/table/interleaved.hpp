#pragma once

#include <functional>
#include <vector>

// Timing of a figure against its anchor on a shared, noisy machine: the two are measured in
// alternation, round after round, and compared round by round, so that a slow stretch of the
// machine weighs on both sides of a ratio alike.
namespace bench {

struct compared {
  double ratio;           // median over the rounds of figure time / anchor time
  double anchor_seconds;  // median over the rounds of the anchor's time per call
};

// Each round times a batch of calls of each side (batches sized at the start to last about
// `sample_seconds`), in an order that alternates from round to round.
compared interleaved(const std::function<void()>& figure, const std::function<void()>& anchor,
                     int rounds = 7, double sample_seconds = 0.1);

double median(std::vector<double> values);

}  // namespace bench
