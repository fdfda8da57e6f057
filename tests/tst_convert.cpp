#include "core/convert.h"

#include <QTest>

class TestConvert : public QObject
{
    Q_OBJECT

private slots:
};

QTEST_GUILESS_MAIN(TestConvert)
#include "tst_convert.moc"
