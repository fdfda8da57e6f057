#pragma once

#include "ui/page_grid.h"
#include "ui/tab.h"

#include <map>
#include <memory>
#include <optional>
#include <vector>

class QAction;
class QCheckBox;
class QDoubleSpinBox;
class QLineEdit;
class QSlider;
class QTemporaryDir;

namespace tovalin::ui {

class OutRow;

// The pages of several PDFs (and images, each one page) in one grid, put in
// order by hand and saved as one new PDF: move by dragging or cut and
// paste, delete, turn, duplicate, insert blank pages, interleave the fronts
// and backs of a one-sided scan, and find blank pages. Every edit can be
// undone and redone. The sources are never changed.
class ArrangeTab : public Tab
{
    Q_OBJECT

public:
    explicit ArrangeTab(MainWindow* win);
    ~ArrangeTab() override;

    // Saves every page of the grid, in its order, as the named PDF.
    void start() override;
    QString on_result(const std::any& result) override;
    void carry_from(Tab* old) override;
    void busy_changed() override;

    // Adds the pages of `paths` (PDFs, or images made one page each) before
    // row `at` (-1: the end), as one edit. Counting runs on a background
    // thread: the pages appear when it answers; files that cannot be
    // opened are named in the status line.
    void add_files(const QStringList& paths, int at = -1);
    // Whether files given to add_files are still being read.
    bool adding() const { return pending > 0; }
    // Writes the picked pages, in grid order, to `target` (or the name
    // unique_path chooses beside it).
    void save_selection(const QString& target);
    // Replaces the pages of sources `fronts` and `backs` by the two
    // interleaved (see core::interleave_order), where the first of them
    // stood.
    void interleave(int fronts, int backs, bool reverse_backs);
    // The sources interleave offers: documents (not pictures) with pages in
    // the grid now, in the order they were added.
    std::vector<int> interleave_choices() const;
    // Measures the ink of every page (once per file) and picks the pages
    // with less than the threshold, and the blank pages inserted.
    void find_blank();

    // Makes `edit` the grid's new state, as one step that undo takes back.
    void apply(const std::vector<core::PlacedPage>& pages, const std::vector<int>& rows);
    void undo();
    void redo();

    PageGrid* grid;
    QSlider* zoom;
    QDoubleSpinBox* threshold;
    QLineEdit* name;
    QLineEdit* pw;
    QCheckBox* keep_pw;
    OutRow* out;
    QPushButton* save_sel_btn;
    // Every action of the tab, by name ("undo", "rotate_left", ...): each
    // has a key and stands in the Edit menu and the grid's context menu.
    std::map<QString, QAction*> actions;

signals:
    // Files given to add_files have been read and their pages placed.
    void added();

private:
    // One state of the grid: its pages and the rows picked.
    struct Step
    {
        std::vector<core::PlacedPage> pages;
        std::vector<int> rows;
    };
    void _build_actions();
    QAction* _action(const QString& key, const char* text, const QKeySequence& keys, const QString& glyph = {});
    void _show();
    void _sync_actions();
    // A file of add_files read (`source`) or refused (`failure`), then the
    // end of that call.
    void _found(int ticket, const QString& path, const std::optional<GridSource>& source, const QString& failure);
    void _finished(int ticket);
    void _clipboard(bool cut);
    void _paste();
    void _blank(bool after);
    void _ask_interleave();
    void _ask_save_selection();
    void _view(int row);
    // Picks the pages measured under the threshold; returns how many.
    int _pick_blank();
    void _save(const std::vector<core::PlacedPage>& pages, const fs::path& target);
    void _save_pages(const std::vector<core::PlacedPage>& pages, const QString& target);
    // The status line after blank pages were picked.
    static QString trn_blank(int n);

    std::vector<GridSource> sources;
    std::vector<Step> history{Step{}};
    std::size_t at = 0;  // history[at] is shown
    std::vector<core::PlacedPage> clipboard;
    std::map<QString, std::vector<double>> ink;  // by source path
    // The one-page PDFs made of images, for as long as any tab shows them.
    std::shared_ptr<QTemporaryDir> images;
    int pending = 0;
    // Start was pressed while files were being read: the save starts once
    // they are.
    bool start_waits = false;
    int add_ticket = 0;
    // A call of add_files being answered: the files not read yet, where the
    // next one's pages go (-1: the end), the step its pages made, and the
    // files refused so far.
    struct Adding
    {
        QStringList left;
        int where = -1;
        std::size_t step = std::size_t(-1);
        QStringList failures;
    };
    std::map<int, Adding> in_flight;
    bool unprotected = false;
    Tether adder{this};
};

}  // namespace tovalin::ui
