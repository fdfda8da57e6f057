/*
 * Draws the frame of a thumbnail cell and turns mouse and key input into selections of consecutive
 * pages. Both input handlers go through one anchor: a click or move without Shift sets it after Qt
 * has handled the event, and a Shift action leaves it in place and calls pick_run from it.
 * Successive Shift actions therefore grow or shrink one run.
 */
#include "ui/page_view.h"

#include "ui/theme.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QStyleOptionViewItem>

namespace tovalin::ui {

void PageRunView::paint_cell(QPainter* p, const QStyleOptionViewItem& option)
{
    // A 2-pixel pen is centred on its path and reaches 1 pixel beyond it, so the 1.5 inset keeps
    // the frame inside the cell.
    const QRectF cell = QRectF(option.rect).adjusted(1.5, 1.5, -1.5, -1.5);
    const QColor accent(ACCENT);
    if (option.state & QStyle::State_Selected) {
        QColor fill = accent;
        fill.setAlpha(60);
        p->setPen(QPen(accent, 2));
        p->setBrush(fill);
        p->drawRoundedRect(cell, 6, 6);
    } else if (option.state & QStyle::State_MouseOver) {
        QColor fill = option.palette.color(QPalette::Text);
        fill.setAlpha(20);
        p->setPen(Qt::NoPen);
        p->setBrush(fill);
        p->drawRoundedRect(cell, 6, 6);
    }
    // Tested apart from the two states above, since a cell can be picked and focused at once; the
    // dashes go inside the frame.
    if (option.state & QStyle::State_HasFocus) {
        p->setPen(QPen(option.palette.color(QPalette::Text), 1, Qt::DashLine));
        p->setBrush(Qt::NoBrush);
        p->drawRoundedRect(cell.adjusted(2, 2, -2, -2), 5, 5);
    }
}

void PageRunView::pick_run(const QModelIndex& to, bool add)
{
    // Without a valid anchor the run is `to` alone. With the anchor on row 6 and `to` on row 2,
    // rows 2 to 6 are picked.
    const QModelIndex from = anchor.isValid() ? QModelIndex(anchor) : to;
    const int first = std::min(from.row(), to.row());
    const int last = std::max(from.row(), to.row());
    const QItemSelection run(model()->index(first, 0), model()->index(last, 0));
    selectionModel()->select(run, add ? QItemSelectionModel::Select : QItemSelectionModel::ClearAndSelect);
    // NoUpdate moves the current page without touching the run just selected.
    selectionModel()->setCurrentIndex(to, QItemSelectionModel::NoUpdate);
    scrollTo(to);
}

void PageRunView::mousePressEvent(QMouseEvent* event)
{
    const QModelIndex at = indexAt(event->position().toPoint());
    // Qt's own Shift-click picks the pages its rectangle meets, which in a
    // right-to-left view leaves out the page clicked, and in a grid picks a
    // block rather than the run.
    if (at.isValid() && event->button() == Qt::LeftButton && (event->modifiers() & Qt::ShiftModifier)) {
        pick_run(at, event->modifiers() & Qt::ControlModifier);
        event->accept();
        return;
    }
    QListView::mousePressEvent(event);
    // A click on empty space keeps the earlier anchor.
    if (at.isValid())
        anchor = at;
}

QModelIndex PageRunView::moveCursor(CursorAction action, Qt::KeyboardModifiers modifiers)
{
    // The next page is drawn to the left in a right-to-left view: Left goes
    // to it.
    if (isRightToLeft()) {
        // Swapped here because both Qt's handling of plain arrows and the Shift branch of
        // keyPressEvent come through this method.
        if (action == MoveLeft)
            action = MoveRight;
        else if (action == MoveRight)
            action = MoveLeft;
    }
    return QListView::moveCursor(action, modifiers);
}

void PageRunView::keyPressEvent(QKeyEvent* event)
{
    const auto move = run_keys.find(event->key());
    if (move != run_keys.end() && (event->modifiers() & Qt::ShiftModifier) && model() && model()->rowCount() > 0) {
        // With no click or move yet, the run starts at the current page, or else at the first one.
        if (!anchor.isValid())
            anchor = currentIndex().isValid() ? currentIndex() : model()->index(0, 0);
        const QModelIndex to = moveCursor(move->second, event->modifiers());
        if (to.isValid())
            pick_run(to, false);
        event->accept();
        return;
    }
    QListView::keyPressEvent(event);
    if (!(event->modifiers() & Qt::ShiftModifier) && currentIndex().isValid())
        anchor = currentIndex();
}

}  // namespace tovalin::ui
