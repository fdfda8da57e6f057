#pragma once

#include "core/pdf/pdf.h"
#include "ui/page_view.h"
#include "ui/worker.h"

#include <QListView>
#include <QTimer>
#include <memory>
#include <vector>

namespace tovalin::ui {

struct GridQueue;
class GridModel;

// A document whose pages the grid shows: the PDF read (for an image, the
// one-page PDF made of it), the file the user added, the password it opened
// with, and each page's rotation as it shows (clockwise degrees).
struct GridSource
{
    QString path;
    QString origin;
    QString password;
    std::vector<int> rotations;

    // The added file's name, as the grid shows it.
    QString name() const;
};

// The pages of several PDFs as one grid of thumbnails, in the order of an
// arrangement (see core::arrange): rows follow the window's reading order
// (right to left in Arabic, page 1 at the top right). Each thumbnail is
// drawn turned as the page will show, above its page number, its rotation
// when turned, and, when several files are open, its file's name in that
// file's colour; a blank page is a white sheet.
//
// Picking: click, Ctrl+click, Shift+click (every page from the anchor, in
// order), a rubber band from empty space, Ctrl+A, the arrows with Shift;
// the arrows follow the drawing in a right-to-left grid. Dragging the
// picked pages asks, through moved(), to move them before the page dropped
// on; PDFs and images dropped from outside come through dropped(). The grid
// never edits its pages itself: the tab makes every edit, so that it can be
// undone. Thumbnails are rendered on one background thread, only for the
// pages in view, and kept up to a memory budget. User-interface thread
// only.
class PageGrid : public PageRunView
{
    Q_OBJECT

public:
    // The thumbnail heights the zoom goes between, and where it starts.
    static constexpr int MIN_ZOOM = 80;
    static constexpr int MAX_ZOOM = 360;
    static constexpr int DEFAULT_ZOOM = 150;
    // The most thumbnail memory kept, in bytes.
    static constexpr qint64 CACHE_BYTES = 96ll << 20;

    explicit PageGrid(QWidget* parent = nullptr);
    ~PageGrid() override;

    // Shows `pages` of `sources`, picking `rows`; the thumbnails of the
    // sources already shown are kept.
    void show_pages(const std::vector<GridSource>& sources, const std::vector<core::PlacedPage>& pages,
                    const std::vector<int>& rows);
    const std::vector<core::PlacedPage>& pages() const;
    const std::vector<GridSource>& sources() const;

    // The picked rows, ascending.
    std::vector<int> selected_rows() const;
    void select_rows(const std::vector<int>& rows);
    // The row before which pasted or inserted pages go: after the last
    // picked row, or at the end when none is picked.
    int insertion_row() const;

    // The height of the thumbnails, in device-independent pixels, kept
    // between MIN_ZOOM and MAX_ZOOM.
    int zoom() const { return thumb_height; }
    void set_zoom(int height);

    // The lines under row `row`'s thumbnail, as drawn: its page number and
    // rotation, then its file's name when several files are open.
    QString label(int row) const;
    QString source_label(int row) const;
    // The colour of source `source`'s pages' labels.
    static QColor source_colour(int source);
    // Whether row `row`'s thumbnail has been rendered and is kept.
    bool has_thumbnail(int row) const;
    // The thumbnail of row `row` as drawn (turned), null while not rendered.
    QImage thumbnail(int row) const;
    // The row a drop at `pos` (viewport coordinates) puts pages before.
    int drop_row(const QPoint& pos) const;

signals:
    // The picked rows were dragged to stand before row `to`.
    void moved(std::vector<int> rows, int to);
    // Files were dropped from outside, to stand before row `to`.
    void dropped(QStringList paths, int to);
    // A page was double-clicked (or Enter pressed on it).
    void opened(int row);
    // A thumbnail has arrived.
    void rendered(int row);
    // Ctrl+wheel changed the zoom.
    void zoomed(int height);

protected:
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void startDrag(Qt::DropActions actions) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dragLeaveEvent(QDragLeaveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    friend class GridDelegate;
    void _want();
    void _rendered(int ticket, int source, int page, const QImage& image);
    void _start_renderer();
    QSize _fit() const;

    GridModel* grid_model;
    int thumb_height = DEFAULT_ZOOM;
    int drop_at = -1;  // where the drag in progress would drop, -1 for none
    // The rows being dragged, and the pages when the drag began.
    std::vector<int> drag_rows;
    std::vector<core::PlacedPage> drag_pages;
    int wheel_rest = 0;  // Ctrl+wheel turned short of a whole step
    QTimer want_timer;
    std::shared_ptr<GridQueue> queue;
    int ticket = 0;
    Tether renderer{this};
};

}  // namespace tovalin::ui
