#pragma once
#include <QListView>
#include <QPoint>
#include <QTimer>

class QStringListModel;

namespace ostrel {

// A list of paths with one-row selection. A tap is a primary-button press and
// release on the same row without a drag; the mouse never selects by itself.
// With the keyboard, Up and Down move the highlight and Space selects it.
class PathListView : public QListView {
  Q_OBJECT

 public:
  explicit PathListView(QStringListModel* rows, QWidget* parent = nullptr);

  QStringListModel* const rows;

  // Makes row the selection and reports it through chosen(); out of range or
  // already selected does nothing.
  void selectRow(int row);
  void unselectAll();
  QString rowText(int row) const;

  // With double taps on, a tap is reported 300 ms after its release unless a
  // second one on the same row comes first, which is reported alone.
  void setDoubleTaps(bool enabled);

 signals:
  void chosen(int row);
  void tapped(int row);
  void doubleTapped(int row);

 protected:
  QItemSelectionModel::SelectionFlags selectionCommand(const QModelIndex& index,
                                                       const QEvent* event) const override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  void releasedOn(int row);

  int pressedRow = -1;
  QPoint pressedAt;
  bool dragging = false;
  bool doubleTaps = false;
  int pendingTapRow = -1;
  QTimer tapTimer;
};

}  // namespace ostrel
