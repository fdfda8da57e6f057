#pragma once

#include "ui/single_tab.h"

#include <QStringList>
#include <map>
#include <vector>

class QCheckBox;
class QComboBox;
class QFormLayout;
class QLineEdit;
class QSpinBox;
class QTabWidget;

namespace tovalin::ui {

class ListBox;
class OutRow;
class PageStrip;
class PdfPicker;

// Joins PDFs, in the order listed, into one.
class MergeTab : public Tab
{
    Q_OBJECT

public:
    explicit MergeTab(MainWindow* win);
    void start() override;
    QString on_result(const std::any& result) override;
    void carry_from(Tab* old) override;

    ListBox* box;
    QLineEdit* name;
    QLineEdit* pw;
    // Protects the output with the typed password.
    QCheckBox* keep_pw;
    // Whether the job that ran last wrote a protected source's output
    // without protection, which the summary says.
    bool unprotected = false;
    OutRow* out;
};

class SplitTab : public SingleTab
{
    Q_OBJECT

public:
    explicit SplitTab(MainWindow* win);
    void start() override;

    QComboBox* mode;
    QSpinBox* every;
    QLineEdit* spec;
};

class PagesTab : public SingleTab
{
    Q_OBJECT

public:
    explicit PagesTab(MainWindow* win);
    void start() override;

    QComboBox* op;
    QLineEdit* spec;
    QComboBox* angle;
    QLineEdit* name;
};

// A smaller copy of one PDF: pictures brought down to the resolution they
// are shown at, the rest stored more tightly.
class CompressTab : public SingleTab
{
    Q_OBJECT

public:
    explicit CompressTab(MainWindow* win);
    void start() override;
    QString on_result(const std::any& result) override;

    QComboBox* level;
    QSpinBox* target;  // 0: none
    QComboBox* target_unit;
};

// Images to one PDF, or PDF pages to images: the sub-tab on show decides.
class ConvertTab : public Tab
{
    Q_OBJECT

public:
    explicit ConvertTab(MainWindow* win);
    void start() override;
    QString on_result(const std::any& result) override;

    QTabWidget* sub;
    // Images to PDF.
    ListBox* box;
    QComboBox* page;
    QLineEdit* name;
    // PDF to images.
    PdfPicker* picker;
    QComboBox* ifmt;
    QSpinBox* dpi;
    QLineEdit* spec;
    QLineEdit* pw;
    OutRow* out;
};

}  // namespace tovalin::ui
