#pragma once

class QLineEdit;
class QScrollArea;
class QString;
class QWidget;

namespace ostrel {

// The window elements the features reach, made once by the application
// object: the window, titled and not shown yet, with its two list areas;
// the entries come from the features that own them. The window holds every
// element, and goes with this.
struct Window {
  Window();
  ~Window();
  Window(const Window&) = delete;
  Window& operator=(const Window&) = delete;

  // The list areas' least size, which the window opens at.
  static constexpr int kListWidth = 640;
  static constexpr int kListHeight = 480;

  QWidget* const mainWindow;
  QScrollArea* const maybeScroll;
  QScrollArea* const historyScroll;
  QLineEdit* cmdEntry = nullptr;
  QLineEdit* argsEntry = nullptr;

  // What the area below the entries shows: the history, the suggestions, or
  // neither (a folder with nothing to list).
  enum class ListArea { History, Suggestions, Blank };
  void showListArea(ListArea area) const;

  // The window leaves the screen now, not at its next paint.
  void leaveScreen() const;
};

// Sets an entry's text as the program: the cursor keeps its column as far as
// the new text allows.
void setEntryText(QLineEdit* entry, const QString& text);

}  // namespace ostrel
