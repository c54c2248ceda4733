// Timing helpers of the benchmarks that run ours and a peer in turn in one
// process: each side is timed with the thread's CPU clock, so that both see
// the same load on a shared machine, and reported as its median.
#pragma once

#include <time.h>

#include <algorithm>
#include <vector>

namespace bench {

inline double ThreadCpuMs() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

inline double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values.empty() ? 0 : values[values.size() / 2];
}

}  // namespace bench
