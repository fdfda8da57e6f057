#pragma once

#include "ui/tab.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QSlider;
class QSpinBox;

namespace tovalin::ui {

class ListBox;
class OutRow;

// Batch compression, resizing and conversion of images.
class ImagesTab : public Tab
{
    Q_OBJECT

public:
    explicit ImagesTab(MainWindow* win);

    void start() override;
    QString on_result(const std::any& result) override;

    ListBox* box;
    QComboBox* fmt;
    QSlider* quality;
    QLabel* quality_lbl;
    QSpinBox* max_w;
    QSpinBox* max_h;
    QSpinBox* percent;
    QComboBox* metadata;  // data: "remove", "location", "keep"
    QLineEdit* suffix;
    QSpinBox* max_size;
    QLabel* max_size_png;  // shown while a size limit is set
    QCheckBox* never_larger;
    QSpinBox* min_saving;     // percent; enabled with never_larger
    QCheckBox* keep_folders;  // mirror added folders inside a chosen output folder
    QCheckBox* keep_dates;
    OutRow* out;
};

}  // namespace tovalin::ui
