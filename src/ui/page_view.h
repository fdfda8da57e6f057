#pragma once

#include <QListView>
#include <map>

class QPainter;

namespace tovalin::ui {

// The behaviour the views of page thumbnails share (the page strip and the
// Arrange tab's grid): pages are a sequence, so Shift+click and Shift with
// a move key pick the run of pages from the anchor (the page last clicked
// or moved to without Shift) to the one reached, in either direction; and
// in a right-to-left view the Left and Right keys follow the drawing.
// User-interface thread only.
class PageRunView : public QListView
{
public:
    using QListView::QListView;

    // Paints a thumbnail cell's frame: filled in the accent when picked,
    // shaded under the pointer, dashed with the keyboard focus.
    static void paint_cell(QPainter* p, const QStyleOptionViewItem& option);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    QModelIndex moveCursor(CursorAction action, Qt::KeyboardModifiers modifiers) override;

    // Picks the pages from the anchor to `to`, both included, replacing the
    // pick or (`add`) adding to it; `to` becomes current.
    void pick_run(const QModelIndex& to, bool add);

    // The keys that, with Shift, pick a run; the subclass sets them.
    std::map<int, CursorAction> run_keys;
    QPersistentModelIndex anchor;
};

}  // namespace tovalin::ui
