#pragma once

#include "core/stamp.h"
#include "ui/single_tab.h"

#include <QDialog>
#include <QPointer>
#include <QTimer>

#include <functional>

class QComboBox;
class QDoubleSpinBox;
class QLabel;
class QPushButton;
class QSpinBox;

namespace tovalin::ui {

// Page numbers or a text stamp on the pages of one PDF, written as real,
// searchable text that reads right in Arabic, Latin or mixed lines. The
// first stamped page is shown stamped before anything is written.
class StampTab : public SingleTab
{
    Q_OBJECT

public:
    explicit StampTab(MainWindow* win);
    void start() override;
    void carry_from(Tab* old) override;

    // The options the form describes.
    core::StampOptions options() const;
    // Draws the preview again from the form, on a background thread.
    void refresh_preview();
    // Whether a preview is being drawn.
    bool previewing() const { return preview_pending; }

    QComboBox* kind;
    QLineEdit* format;
    QLineEdit* text;
    QComboBox* digits;
    QSpinBox* first;
    QLineEdit* spec;
    QComboBox* position;
    QSpinBox* margin;
    QSpinBox* size;
    QPushButton* colour_btn;
    QSpinBox* opacity;
    QSpinBox* rotation;
    QCheckBox* behind;
    QLineEdit* name;
    QLabel* preview;
    // Opens the preview large (so does a double click on it).
    QPushButton* enlarge_btn;
    // The large preview while it is open.
    QPointer<QDialog> enlarged;

    // Shows the stamped page as large as the screen allows, in a window of
    // its own, drawn on a background thread.
    void show_enlarged();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void _kind_changed();
    void _show_colour();
    void _previewed(int ticket, const QImage& image, const QString& why);
    // Draws the first stamped page as the form describes it, as large as
    // fits in `fit` pixels, on a background thread; `then` gets the page,
    // or why there is none, on this thread, unless `tether` was renewed or
    // the tab has gone meanwhile.
    void _draw_stamped(Tether& tether, QSize fit, std::function<void(const QImage&, const QString&)> then);
    // Shows the stamped page `image` in `label` on white paper, or `why`
    // when there is none.
    void _show_page(QLabel* label, const QImage& image, const QString& why) const;

    unsigned colour = 0x000000;
    QTimer preview_timer;
    int preview_ticket = 0;
    bool preview_pending = false;
    Tether previewer{this};
    Tether enlarger{this};
};

}  // namespace tovalin::ui
