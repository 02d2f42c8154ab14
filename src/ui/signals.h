#pragma once
#include <functional>

class QApplication;

namespace ostrel {

// Qt ends a fatal error (no display to connect to, say) with abort(), which
// reports a crash and may leave a core dump for a plain start-up failure.
// Its message goes out as before; the run then ends with status 1, leaving
// nothing behind.
void exitOnFatalMessage();

// Ends the process with status 0 at once, for an end whose threads are still
// waiting on the outside world (a mount, the bus) and must not be waited
// for: what they hold is not torn down under them.
[[noreturn]] void endNow();

// What the process does last, however its run ends: at main's own end, at
// an end that does not wait (endNow), at a fatal message. Set once the run
// knows what: a command to tell the exit status, a spare to start. Runs
// once.
void atEnd(std::function<void(int status)> last);
void runAtEnd(int status);

// The shown windows close as by their close control, each the way it leaves
// on its own; the loop ends with the last of them. With none shown, the
// loop ends at once.
void closeInOrder();

// SIGINT, SIGTERM and SIGHUP (the terminal it was started from closed) end
// the event loop in order: the shown windows close as by their close
// control, and the loop ends with the last. SIGPIPE ends nothing.
void quitOnSignals(QApplication& app);

}  // namespace ostrel
