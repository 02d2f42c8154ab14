#pragma once
#include <chrono>

namespace ostrel {

// On X, text copied from an entry outlives the program only if the
// desktop's clipboard manager takes it before the program goes; Qt hands it
// over as its application object goes. An end that must skip that (a thread
// still held by the outside world) hands it over here: the manager asks
// Qt's clipboard for it while the events are handled, for `wait` at most.
void handOverClipboard(std::chrono::milliseconds wait);

// A process that a held thread keeps alive past its end keeps its X
// connection open, and with it the clipboard and the selection it set, for
// which it no longer answers: every paste on the desktop would wait for it.
// Shuts the connection down, as the exit would have; Qt must handle no
// event after it.
void leaveDisplay();

}  // namespace ostrel
