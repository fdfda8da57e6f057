#pragma once

// Helpers for the tests that drive the window.

#include <QAbstractButton>
#include <QApplication>
#include <QInputDialog>
#include <QMessageBox>
#include <QString>
#include <QTimer>

namespace fixtures {

// Once the event loop runs again (inside the modal box that the next call
// opens): keeps the question of the message box then shown in `question`
// and presses its button labelled `answer`. `question` must outlive that.
inline void answer_next_box(QObject* context, const QString& answer, QString* question)
{
    QTimer::singleShot(0, context, [answer, question] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box)
            return;
        *question = box->text();
        for (QAbstractButton* button : box->buttons())
            if (button->text() == answer)
                button->click();
    });
}

// The same for the input dialog the next call opens: keeps its label in
// `label` and types `text` into it, or cancels it when `text` is null.
inline void answer_next_input(QObject* context, const QString& text, QString* label)
{
    QTimer::singleShot(0, context, [text, label] {
        auto* dialog = qobject_cast<QInputDialog*>(QApplication::activeModalWidget());
        if (!dialog)
            return;
        *label = dialog->labelText();
        if (text.isNull()) {
            dialog->reject();
            return;
        }
        dialog->setTextValue(text);
        dialog->accept();
    });
}

}  // namespace fixtures
