#pragma once

#include <QListWidget>
#include <QWidget>
#include <functional>

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace tovalin::ui {

class MainWindow;

// The open-file dialog filters of the image and PDF lists.
extern const QString IMAGE_FILTER;
extern const QString PDF_FILTER;
// The acceptance tests of the image and PDF lists.
bool accept_image(const QString& path);
bool accept_pdf(const QString& path);

// A list of files that takes files and folders dropped from the desktop and
// can be re-ordered by dragging. Items show the file's name; their tooltip
// and Qt::UserRole hold the full path. Each path is listed once. Always left
// to right, whatever the application's direction.
class FileList : public QListWidget
{
    Q_OBJECT

public:
    using Accept = std::function<bool(const QString& path)>;

    explicit FileList(Accept accept, QWidget* parent = nullptr);

    // Adds files, and the files of folders walked top-down (each folder's
    // files sorted by name), when `accept` takes them and they are not
    // listed yet.
    void add_paths(const QStringList& paths);
    QStringList paths() const;

protected:
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    Accept accept;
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
    explicit OutRow(MainWindow* win, QWidget* parent = nullptr);

    // The folder for the outputs of `src`: its own folder, or the typed
    // folder (trimmed), which is then stored under "out_dir" and saved.
    // The folder is not created here. User-interface thread only.
    QString dir_for(const QString& src);

    MainWindow* win;
    QCheckBox* same;
    QLineEdit* edit;
    QPushButton* btn;

private:
    void sync_enabled();
    void browse();
};

// The choice of one PDF, with a label showing its page count, or a lock or
// warning sign when it cannot be read.
class PdfPicker : public QWidget
{
    Q_OBJECT

public:
    explicit PdfPicker(QWidget* parent = nullptr);

    // Chooses `f` and reads its page count at once (with `pw`).
    void set(const QString& f, const QString& pw = {});

    QString path;
    QPushButton* btn;
    QLabel* lbl;

protected:
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    void choose();
};

}  // namespace tovalin::ui
