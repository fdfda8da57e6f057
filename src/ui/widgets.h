#pragma once

#include "ui/worker.h"

#include <QFileDialog>
#include <QListWidget>
#include <QMenu>
#include <QWidget>

#include <optional>
#include <string>
#include <functional>
#include <memory>

class QCheckBox;
class QStyleOptionMenuItem;
class QLabel;
class QLineEdit;
class QPushButton;

namespace tovalin::ui {

class MainWindow;

// Makes `edit` a field for left-to-right text (a file name, a folder, a page
// range): its text and placeholder read left to right in either window
// direction, aligned to the window's side.
void ltr_field(QLineEdit* edit);

// Gives every field under `root` that has no accessible name the text of
// the label that stands for it: its buddy label, else, in a form layout,
// its row's label or a label before it inside the row; so that a screen
// reader announces what it is for. Buttons and boxes with text of their own
// are named by it.
void name_fields(QWidget* root);

// The folder that a file dialog opened from `from` starts in: the last
// folder used in a dialog of the same tool tab during this run, else the
// last one used in any tab, else `fallback`.
QString dialog_folder(const QWidget* from, const QString& fallback = {});
// Asks for files (or a folder, with QFileDialog::Directory) with the
// system's dialog, or Qt's own at a size that shows its columns whole.
// Returns what was chosen, nothing when cancelled.
QStringList ask_for_files(QWidget* parent, const QString& title, const QString& folder, const QString& filter,
                          QFileDialog::FileMode mode);
// Remembers the folder of a chosen file (or a chosen folder itself) for
// dialog_folder, for the tool tab of `from` and for the whole run.
void remember_folder(const QWidget* from, const QString& path, bool is_folder = false);

// The open-file dialog filters of the image and PDF lists, and of both
// together, named in the current language.
QString image_filter();
QString pdf_filter();
QString pdf_and_image_filter();
// The acceptance tests of the image and PDF lists.
bool accept_image(const QString& path);
bool accept_pdf(const QString& path);

// The text of a FileList row: the file's name, followed by its page count
// once counted (see FileList::count_pages) and a word when it is signed, or
// by a word saying that it is locked or unreadable.
QString file_row_text(const QModelIndex& index);

// A list of files that takes files and folders dropped from the desktop and
// can be re-ordered by dragging. Items show the file's name; their tooltip
// and Qt::UserRole hold the full path. Each path is listed once. The list
// follows the window's direction (rows aligned to its side) while each name
// reads left to right.
class FileList : public QListWidget
{
    Q_OBJECT

public:
    using Accept = std::function<bool(const QString& path)>;
    // An item's page count once counted (see count_pages): the number, or
    // -1 for a locked PDF and -2 for an unreadable one; unset meanwhile.
    static constexpr int PAGES_ROLE = Qt::UserRole + 1;
    // Whether an item's PDF was found digitally signed when its pages were
    // counted (see count_pages); unset meanwhile and for other files.
    static constexpr int SIGNED_ROLE = Qt::UserRole + 2;
    // The added folder an item was found in; empty for a file added as
    // itself.
    static constexpr int ROOT_ROLE = Qt::UserRole + 3;

    explicit FileList(Accept accept, QWidget* parent = nullptr);

    // Adds files, and the files of folders walked top-down (each folder's
    // files sorted by name), when `accept` takes them and they are not
    // listed yet. The walk runs on a background thread: the rows appear
    // when it answers, those of each call together and after those of the
    // calls before it. Emptying the list (clear()) drops what is still
    // being walked.
    // Inside walked folders, what `skip` leaves out is counted in the
    // skipped() signal.
    void add_paths(const QStringList& paths);
    // Whether paths given to add_paths are still being walked.
    bool walking() const { return !to_walk.isEmpty(); }
    QStringList paths() const;
    // For each of paths(), the added folder it was found in (see ROOT_ROLE).
    QStringList roots() const;
    // Lists what `old`, the same list in a tab a language change replaced,
    // lists, at once, and walks again what it was still walking.
    void carry_from(const FileList& old);
    // What a walk leaves out: the path, and whether it is a folder. Made by
    // `skip` on the user-interface thread when a walk starts, and called on
    // the walk's thread, so it may only read what it captured.
    using Skip = std::function<bool(const QString& path, bool folder)>;
    std::function<Skip()> skip;
    // From now on shows each PDF's page count after its name, and a word
    // when it is digitally signed, counted on a background thread for the
    // files not counted yet, now and as files are added. `password` opens locked PDFs; those counted as locked are
    // counted again with it.
    void count_pages(const QString& password = {});
    // The password the rows counted as locked were counted with.
    const QString& counted_with() const { return password; }
    // Moves the items of `rows` (in their order) to stand before row `to`
    // (count() for the end), and selects them: what dragging them there does.
    void move_rows(QList<int> rows, int to);

signals:
    // A walk left out `n` files or folders that `skip` took.
    void skipped(int n);
    // Every folder added has been walked (or the list emptied meanwhile).
    void walked();

protected:
    QMimeData* mimeData(const QList<QListWidgetItem*>& items) const override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    void _walk();
    void _walked(int round, const QStringList& added, const QStringList& roots, int left_out);
    // Adds a row for each of `added` not listed yet, found in the folder of
    // the same index of `roots` (when given); returns whether any.
    bool _list(const QStringList& added, const QStringList& roots = {});
    void _counted(int ticket, const QString& path, int pages, bool is_signed);

    Accept accept;
    bool counts = false;
    QString password;
    int generation = 0;
    // What add_paths was given and is not listed yet, in order; the first
    // is being walked.
    QList<QStringList> to_walk;
    int walk_round = 0;  // counts the times to_walk was dropped
    Tether walker{this};
    Tether counter{this};
};

// A menu whose shortcuts read left to right in a right-to-left window:
// "Ctrl+[" laid out in an Arabic line would show as "[+Ctrl".
class ShortcutMenu : public QMenu
{
    Q_OBJECT

public:
    using QMenu::QMenu;

protected:
    void initStyleOption(QStyleOptionMenuItem* option, const QAction* action) const override;
};

// A FileList with its drop hint above and its row of buttons below.
class ListBox : public QWidget
{
    Q_OBJECT

public:
    ListBox(FileList::Accept accept, QString filters, bool ordered = false, QWidget* parent = nullptr);

    QStringList paths() const { return list->paths(); }
    // Moves the selected rows one step (d = -1 up, +1 down); a selected row
    // at the edge stays where it is while the others still move.
    void _move(int d);

    QString filters;
    bool ordered;
    FileList* list;
    QLabel* hint;

private:
    void add_files();
    void add_folder();
    void remove_selected();
};

// The choice between writing outputs next to each original and writing
// them into one folder, which is remembered in the settings.
class OutRow : public QWidget
{
    Q_OBJECT

public:
    // Each tool keeps its own choice under the settings key `key` ("out_dir"
    // for the images, one of its own for each PDF tool): empty, or none,
    // for next to each original.
    OutRow(MainWindow* win, std::string key, QWidget* parent = nullptr);

    // The folder for the outputs of `src`: its own folder, or the typed
    // folder (trimmed), which keep() then remembers. The folder is not
    // created here. User-interface thread only.
    QString dir_for(const QString& src);
    // After a job wrote where dir_for said: stores the typed folder, or ""
    // for next to each original, under the row's key and saves the
    // settings, unless this row saved that same choice already. A folder
    // that could not be created or written into is never remembered.
    void keep();

    MainWindow* win;
    QCheckBox* same;
    QLineEdit* edit;
    QPushButton* btn;

private:
    void sync_enabled();
    void browse();

    std::string key;
    std::optional<QString> saved;    // the choice this row last saved
    std::optional<QString> pending;  // the choice dir_for used since, not yet kept
};

// The choice of one PDF, with a label showing its page count, or a word
// saying that it is locked or unreadable (with a tooltip saying more). The
// count is read on a background thread: meanwhile the label shows "…" after
// the name.
class PdfPicker : public QWidget
{
    Q_OBJECT

public:
    explicit PdfPicker(QWidget* parent = nullptr);

    // Chooses `f` and starts reading its page count (with `pw`), unless the
    // same file, unchanged, was already counted or is being counted with
    // the same password.
    void set(const QString& f, const QString& pw = {});
    // Whether a count is under way.
    bool counting() const { return pending; }
    // Number of page counts still running in the process (any picker or
    // file list, including destroyed ones).
    static int running_counts();

    QString path;
    // The password the file was last set with, and its page count once
    // counted: -1 while counting, or when the file is locked or unreadable;
    // then each page's rotation (clockwise degrees), read with the count.
    QString password;
    int pages = -1;
    std::vector<int> rotations;
    QPushButton* btn;
    QLabel* lbl;

signals:
    // The label shows the count (or the mark) of the file last set.
    void counted();

protected:
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    void choose();
    // `sign`: "" when counted, "locked" or "unreadable".
    void _counted(int ticket, std::vector<int> rotations, const QString& sign);

    QString asked;  // what the last count was for: path, password, size and time
    int generation = 0;
    bool pending = false;
    Tether counter{this};
};

}  // namespace tovalin::ui
