#pragma once
#include <QObject>
#include <memory>

namespace ostrel {

// Counts how often a Wayland seat lost its last keyboard. Qt's Wayland plugin
// takes the window's activation from the keyboard focus, so a keyboard that
// goes away (a Bluetooth or USB keyboard reconnecting, a tool that types
// through a virtual keyboard) makes the application inactive just as another
// window taking the focus does; this count tells the two apart.
class KeyboardLosses : public QObject {
 public:
  // Null unless the application runs on Wayland and the compositor answers.
  static KeyboardLosses* watch(QObject* parent);
  ~KeyboardLosses() override;

  // The losses the compositor announced before this call: it waits for one
  // round trip, so nothing sent earlier is still on its way.
  int count();

 private:
  struct Connection;
  explicit KeyboardLosses(std::unique_ptr<Connection> connection, QObject* parent);
  std::unique_ptr<Connection> connection;
};

}  // namespace ostrel
