#pragma once
#include <QString>
#include <functional>
#include <string>

class QLineEdit;

namespace ostrel {

// What a launch answered: false when the path cannot be queried or names a
// folder; true otherwise, started or not.
using LaunchDone = std::function<void(bool)>;

// Starts path directly with the words of argsEntry, taken now. The status
// query runs on a worker, so a path on a file system that does not answer
// holds nothing up; then() gets the answer on the UI thread, unless a newer
// launch came first.
void execProg(const std::string& path, LaunchDone then = {});
// Starts the path in cmdEntry inside a new terminal, by the same rules.
void execProgInTerminal();

// Takes no more launches. Whether a status query is still at work.
bool stopLaunches();

// The Run button: keypad Enter delivered to cmdEntry.
void pressRun();

// The pickers: a confirmed path is appended to argsEntry with every space
// written as backslash-s, and its folder is remembered for the next pick.
void pickFile();
void pickFolder();

// The argument entry with its change handler.
QLineEdit* makeArgsEntry();

}  // namespace ostrel
