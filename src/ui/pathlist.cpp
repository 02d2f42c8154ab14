/*
 * Shows a flat list of paths and turns raw mouse and key events into three signals. Selection, by
 * Space or by selectRow(), passes through the selection model and comes out as chosen(). The mouse
 * takes a separate path: press, move and release handlers decide whether a tap took place, and
 * releasedOn() reports it at once or holds it on a timer. The held row and the running timer
 * belong together, as a second tap is judged by both.
 */
#include "ui/pathlist.h"

#include <QApplication>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QStyleHints>

#include "ui/qtbytes.h"

namespace ostrel {

void PathListModel::setPaths(PathList paths) {
  // A reset makes the view's selection model forget its selection and current row without
  // selectionChanged, so new paths never cause a chosen().
  beginResetModel();
  rows = std::move(paths);
  endResetModel();
}

int PathListModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : int(rows.size());
}

QVariant PathListModel::data(const QModelIndex& index, int role) const {
  if (role != Qt::DisplayRole || !index.isValid() || size_t(index.row()) >= rows.size()) return {};
  return toQ(rows[size_t(index.row())]);
}

PathListView::PathListView(QWidget* parent) : QListView(parent) {
  setModel(&rows);
  setSelectionMode(SingleSelection);
  setEditTriggers(NoEditTriggers);
  setUniformItemSizes(true);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setTextElideMode(Qt::ElideMiddle);
  connect(selectionModel(), &QItemSelectionModel::selectionChanged, this,
          [this](const QItemSelection& selected) {
            // Clearing the selection also arrives here, with nothing newly selected, and is not
            // reported.
            if (!selected.indexes().isEmpty()) emit chosen(selected.indexes().first().row());
          });
  tapTimer.setSingleShot(true);
  connect(&tapTimer, &QTimer::timeout, this, [this] {
    // The row is taken out before the signal, so a listener finds no tap still pending.
    const int row = std::exchange(pendingTapRow, -1);
    emit tapped(row);
  });
}

void PathListView::setPaths(PathList paths) { rows.setPaths(std::move(paths)); }

const PathList& PathListView::paths() const { return rows.paths(); }

std::optional<std::string> PathListView::pathAt(int row) const {
  if (row < 0 || size_t(row) >= paths().size()) return std::nullopt;
  return paths()[size_t(row)];
}

void PathListView::selectRow(int row) {
  const QModelIndex index = rows.index(row);
  if (!index.isValid()) return;
  selectionModel()->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect);
  scrollTo(index);
}

void PathListView::unselectAll() { selectionModel()->clearSelection(); }

void PathListView::setDoubleTaps(bool enabled) { doubleTaps = enabled; }

QItemSelectionModel::SelectionFlags PathListView::selectionCommand(const QModelIndex& index,
                                                                   const QEvent* event) const {
  if (event == nullptr) return QListView::selectionCommand(index, event);
  if (event->type() == QEvent::KeyPress &&
      static_cast<const QKeyEvent*>(event)->key() == Qt::Key_Space) {
    return QItemSelectionModel::ClearAndSelect;
  }
  // Arrow keys still move the current row, but the selection stays until Space.
  return QItemSelectionModel::NoUpdate;
}

// An item view repaints all its rows when the window gains or loses the
// focus, for selection colours that may differ; with one colour for both,
// that is a whole-list repaint and copy to the screen for no change.
bool PathListView::viewportEvent(QEvent* event) {
  const bool activation =
      event->type() == QEvent::WindowActivate || event->type() == QEvent::WindowDeactivate;
  if (activation && palette().isEqual(QPalette::Active, QPalette::Inactive)) {
    return QAbstractScrollArea::viewportEvent(event);
  }
  return QListView::viewportEvent(event);
}

// The base class is not called, so a press moves neither highlight nor selection. Another button,
// or a press below the last row, stores -1, which no release can match.
void PathListView::mousePressEvent(QMouseEvent* event) {
  pressedRow = event->button() == Qt::LeftButton ? indexAt(event->position().toPoint()).row() : -1;
  pressedAt = event->position().toPoint();
  dragging = false;
}

// Qt turns the second press of a double click into this event.
void PathListView::mouseDoubleClickEvent(QMouseEvent* event) { mousePressEvent(event); }

void PathListView::mouseMoveEvent(QMouseEvent* event) {
  // With a drag distance of 10, a move of 6 across and 4 down is a drag. It stays one until the
  // next press, even if the pointer comes back.
  if ((event->position().toPoint() - pressedAt).manhattanLength() >=
      QApplication::startDragDistance()) {
    dragging = true;
  }
}

void PathListView::mouseReleaseEvent(QMouseEvent* event) {
  const int row = indexAt(event->position().toPoint()).row();
  const bool tap = event->button() == Qt::LeftButton && !dragging && row >= 0 && row == pressedRow;
  pressedRow = -1;
  if (tap) releasedOn(row);
}

void PathListView::releasedOn(int row) {
  if (!doubleTaps) {
    emit tapped(row);
  } else if (tapTimer.isActive() && pendingTapRow == row) {
    tapTimer.stop();
    pendingTapRow = -1;
    emit doubleTapped(row);
  } else {
    // Taps on rows 2 and 5 within the interval report 2 here, before 5 overwrites it and starts a
    // full wait of its own.
    if (tapTimer.isActive()) emit tapped(pendingTapRow);  // a tap on another row ends the wait
    pendingTapRow = row;
    // The desktop's double-click time, as for every double click in the window.
    tapTimer.start(QGuiApplication::styleHints()->mouseDoubleClickInterval());
  }
}

}  // namespace ostrel
