#pragma once
#include <chrono>

namespace ostrel {

// On X, text copied from an entry outlives the program only if the
// desktop's clipboard manager takes it before the program goes; Qt hands it
// over as its application object goes. An end that must skip that (a thread
// still held by the outside world) hands it over here: the manager asks
// Qt's clipboard for it while the events are handled, for `wait` at most.
void handOverClipboard(std::chrono::milliseconds wait);

}  // namespace ostrel
