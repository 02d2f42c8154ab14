#pragma once

class QApplication;
class QWidget;

namespace ostrel {

// The window closes as soon as the application, having been active, leaves
// the foreground; focus moving inside the window, into an open picker too,
// does not count. Nor does a seat losing its last keyboard, which on Wayland
// looks the same to the application: it is active again when a keyboard
// returns. Telling the two apart takes the compositor's answer; a compositor
// that does not answer within a tenth of a second does not keep the window.
void closeOnFocusLoss(QApplication& app, QWidget* window);

}  // namespace ostrel
