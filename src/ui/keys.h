#pragma once
#include <QAbstractNativeEventFilter>
#include <bitset>

class QKeyEvent;
class QWidget;

namespace ostrel {

// Tells the repeats of a held key from new presses. X sends repeats as a
// release and a press each, and Qt takes a press for a repeat when it finds
// it right behind the release in its queue; on a busy machine the press may
// not have been read by then, and the repeat passes for a new press. So on
// X the server is asked for repeats as presses alone, with one release when
// the key goes up, and a press of a key already down is a repeat. Elsewhere
// (Wayland's repeats are the toolkit's own) Qt's word stands.
class HeldKeys : public QAbstractNativeEventFilter {
 public:
  HeldKeys();  // once the application object exists
  ~HeldKeys() override;
  HeldKeys(const HeldKeys&) = delete;
  HeldKeys& operator=(const HeldKeys&) = delete;

  bool repeated(const QKeyEvent& key) const;

  bool nativeEventFilter(const QByteArray& type, void* message, qintptr*) override;

 private:
  std::bitset<256> down;  // by key code
  unsigned lastPressed = 0;
  bool lastPressRepeated = false;
};

// Escape closes the window as its close control does, wherever the keyboard
// focus is: the key comes up to the window when no widget inside used it.
// An open picker uses it, to close itself alone. A held Escape's repeats
// never close the window.
void closeOnEscape(QWidget* window, const HeldKeys& keys);

}  // namespace ostrel
