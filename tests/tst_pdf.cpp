#include "core/pdf.h"

#include <QTest>

class TestPdf : public QObject
{
    Q_OBJECT

private slots:
};

QTEST_GUILESS_MAIN(TestPdf)
#include "tst_pdf.moc"
