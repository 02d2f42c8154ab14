#pragma once
#include <QAbstractListModel>
#include <QListView>
#include <QPoint>
#include <QTimer>
#include <optional>

#include "core/paths.h"

namespace ostrel {

// The rows of a path list: byte strings, turned into display text only for
// the rows that are drawn.
class PathListModel : public QAbstractListModel {
 public:
  using QAbstractListModel::QAbstractListModel;

  // Replaces every row at once.
  void setPaths(PathList paths);
  const PathList& paths() const { return rows; }

  int rowCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;

 private:
  PathList rows;
};

// A list of paths with one-row selection. A tap is a primary-button press and
// release on the same row without a drag; the mouse never selects by itself.
// With the keyboard, Up and Down move the highlight and Space selects it.
class PathListView : public QListView {
  Q_OBJECT

 public:
  explicit PathListView(QWidget* parent = nullptr);

  void setPaths(PathList paths);
  const PathList& paths() const;
  // The path of row, if there is such a row.
  std::optional<std::string> pathAt(int row) const;

  // Makes row the selection and reports it through chosen(); out of range or
  // already selected does nothing.
  void selectRow(int row);
  void unselectAll();

  // With double taps on, a tap is reported the toolkit's double-click time
  // after its release, unless a second one on the same row comes first,
  // which is reported alone.
  void setDoubleTaps(bool enabled);

 signals:
  void chosen(int row);
  void tapped(int row);
  void doubleTapped(int row);

 protected:
  QItemSelectionModel::SelectionFlags selectionCommand(const QModelIndex& index,
                                                       const QEvent* event) const override;
  bool viewportEvent(QEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  void releasedOn(int row);

  PathListModel rows;
  int pressedRow = -1;
  QPoint pressedAt;
  bool dragging = false;
  bool doubleTaps = false;
  int pendingTapRow = -1;
  QTimer tapTimer;
};

}  // namespace ostrel
