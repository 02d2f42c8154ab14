#pragma once
#include <QObject>
#include <functional>
#include <memory>

namespace ostrel {

// What the focus-loss rule asks of the seat (focus.h).
class KeyboardWatch {
 public:
  virtual ~KeyboardWatch() = default;
  // What the seat's keyboards were when the compositor answered.
  struct Keyboards {
    int losses = 0;        // how often a seat lost its last keyboard
    bool present = false;  // whether a seat has one now
  };
  // Returns at once; `answered` gets the keyboards as they are by the time
  // the compositor answers. Answers come in the order of the questions.
  virtual void catchUp(std::function<void(Keyboards)> answered) = 0;
};

// Counts how often a Wayland seat lost its last keyboard. Qt's Wayland plugin
// takes the window's activation from the keyboard focus, so a keyboard that
// goes away (a Bluetooth or USB keyboard reconnecting, a tool that types
// through a virtual keyboard) makes the application inactive just as another
// window taking the focus does; this count tells the two apart.
class KeyboardLosses : public QObject, public KeyboardWatch {
 public:
  // Null unless the application runs on Wayland and a connection to the
  // compositor opens.
  static KeyboardLosses* watch(QObject* parent);
  ~KeyboardLosses() override;

  // Sends a round trip and returns at once: waiting for it would freeze the
  // application with a stalled compositor. When the answer arrives,
  // `answered` gets the keyboards as announced before the question; answers
  // come in the order of the questions, and a compositor that stalls sends
  // none.
  void catchUp(std::function<void(Keyboards)> answered) override;

 private:
  struct Connection;
  explicit KeyboardLosses(std::unique_ptr<Connection> connection, QObject* parent);
  std::unique_ptr<Connection> connection;
};

}  // namespace ostrel
