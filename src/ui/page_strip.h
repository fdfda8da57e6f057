#pragma once

#include "ui/worker.h"

#include <QCache>
#include <QImage>
#include "ui/page_view.h"

#include <QListView>
#include <QTimer>
#include <memory>
#include <optional>
#include <vector>

class QLineEdit;

namespace tovalin::ui {

struct RenderQueue;
class PageModel;

// A row of page thumbnails of one PDF, tied to a page-range field: picking
// pages (click, Shift+click, Ctrl+click, or the arrow keys with Shift, and
// Space) writes their shortest range text into the field, and typing in the
// field selects the pages it names; text that names no pages marks the field
// (its "invalid" property, which the style sheet draws in the error colour).
//
// Thumbnails are rendered at the strip's size on a background thread that
// owns its own renderer, only for the pages in view, and kept (up to a
// memory budget) while the same PDF stays shown. Each shows its page number,
// followed by the page's rotation ("7 · 90°") when the page is turned; the
// picture is drawn turned, as the page shows. Right to left, page 1 is on
// the right. User-interface thread only.
class PageStrip : public PageRunView
{
    Q_OBJECT

public:
    // The box each thumbnail is fitted into, in device-independent pixels.
    static constexpr QSize THUMB{84, 112};
    // The most thumbnail memory kept per strip, in bytes.
    static constexpr qint64 CACHE_BYTES = 48ll << 20;

    // `field` is the tab's page-range field. `groups`: the field holds
    // groups of pages separated by ";" (as split reads them); otherwise one
    // list separated by ",".
    PageStrip(QLineEdit* field, bool groups, QWidget* parent = nullptr);
    ~PageStrip() override;

    // Shows the pages of `path` opened with `password`, turned by
    // `rotations` (each page's, as the picker read them with its count);
    // none (locked or unreadable) hides the strip. The same file with the
    // same password keeps what is shown and rendered.
    void show_pdf(const QString& path, const QString& password, std::vector<int> rotations);
    // Hides the strip and forgets the document.
    void clear_pdf();

    // The 0-based pages the strip shows selected, ascending.
    std::vector<int> selected_pages() const;
    // Selects exactly `pages`, as typing their text into the field does.
    void select_pages(const std::vector<int>& pages);
    // The pages an earlier strip of the same tab showed selected: selected
    // again once the document is open, when the field names no pages of its
    // own (an invalid text keeps the last valid selection).
    void carry_selection(std::vector<int> pages);
    // Whether page `page`'s thumbnail has been rendered and is kept.
    bool has_thumbnail(int page) const;
    // Number of pages shown (0 before the document has been opened).
    int pages() const;
    // Shows on each picked page the rotation that turning it clockwise by
    // `degrees` would give ("3 · 90° → 180°"); 0 shows none.
    void show_turn(int degrees);
    // The text under page `page`'s thumbnail, as drawn.
    QString label(int page) const;

    // The pages that `text` names in a document of `n` pages, read as the
    // job reads the field; none for an invalid text, and an empty list for
    // a blank one.
    static std::optional<std::vector<int>> pages_of(const QString& text, int n, bool groups);
    // Number of thumbnail renderers still running in the process.
    static int running_renders();

signals:
    // The document has been opened and its pages listed.
    void opened();
    // A thumbnail has arrived.
    void rendered(int page);

protected:
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    std::vector<int> carried;  // see carry_selection

    static void _render(RenderQueue& queue, Link& link, PageStrip* strip, int ticket, const QString& path,
                        const QString& password, std::vector<int> rotations, QSize fit);
    void _opened(int ticket, const std::vector<int>& rotations);
    void _failed(int ticket);
    void _rendered(int ticket, int page, const QImage& image);
    void _picked();
    void _typed();
    void _want();
    void stop_worker();
    void mark_field(bool invalid, const QString& why = {});

    QLineEdit* field;
    bool groups;
    PageModel* pages_model;
    QString shown;  // path and password of the document shown
    int ticket = 0;
    bool syncing = false;  // the selection is being set from the field
    int turn = 0;
    QTimer want_timer;
    std::shared_ptr<RenderQueue> queue;
    // The link of the renderer of the document shown; renewed with it.
    Tether renderer{this};
};

}  // namespace tovalin::ui
