/*
 * Times a callable over several runs and prints one figure beside a floor figure; the caller
 * carries the result from one to the other.
 */
#pragma once
// Median wall-clock time of repeated runs, in milliseconds.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

namespace bench {

template <typename F>
double medianMs(int runs, F&& body) {
  std::vector<double> times;
  for (int i = 0; i < runs; ++i) {
    const auto start = std::chrono::steady_clock::now();
    body();
    times.push_back(
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
            .count());
  }
  std::sort(times.begin(), times.end());
  // Needs runs >= 1. An even count takes the upper middle: 4 runs give index 2, the third fastest.
  return times[times.size() / 2];
}

// 6 ms against a floor of 4 ms prints ratio 1.50.
inline void report(const char* what, double ms, const char* floorName, double floorMs) {
  std::printf("%-44s %9.3f ms   %-28s %9.3f ms   ratio %.2f\n", what, ms, floorName, floorMs,
              ms / floorMs);
}

}  // namespace bench
