#pragma once
#include <QString>
#include <string>

class QLineEdit;

namespace ostrel {

// Starts path directly with the words of argsEntry. False when the path
// cannot be queried or names a folder; true otherwise, started or not.
bool execProg(const std::string& path);
// Starts the path in cmdEntry inside a new terminal, by the same rules.
bool execProgInTerminal();

// Enter in cmdEntry: execProg with its text. Whether the launch succeeded, on
// which the history is reloaded.
bool submitCommand(const QString& text);

// The Run button: keypad Enter delivered to cmdEntry.
void pressRun();

// The pickers: a confirmed path is appended to argsEntry with every space
// written as backslash-s, and its folder is remembered for the next pick.
void pickFile();
void pickFolder();

// The argument entry with its change handler.
QLineEdit* makeArgsEntry();

}  // namespace ostrel
