// The line view offscreen, driven with the mouse and the keyboard as the operator would: select
// and copy (also across the place where its ring of lines wraps, and while lines arrive),
// follow-newest and stay-put scrolling, search in hex, time stamps, Save, the context menu and
// the accessible text. Also run with QT_SCALE_FACTOR=1.5, where the mouse must land on the same
// characters.
#include "panels/receive_display.h"
#include "support/temp_folder.h"
#include "ui/widgets/line_view.h"

#include <QAccessible>
#include <QApplication>
#include <QClipboard>
#include <QDateTime>
#include <QFile>
#include <QLineEdit>
#include <QMenu>
#include <QRegularExpression>
#include <QScrollBar>
#include <QSignalSpy>
#include <QtTest>

#include <memory>

namespace {

DisplayUpdate appendOf(const QString& text, bool clear = false) {
    return DisplayUpdate{clear, text.toStdU16String()};
}

QString numbered(int from, int to) {
    QString text;
    for (int i = from; i < to; ++i)
        text += QStringLiteral("line %1\n").arg(i, 4, 10, QLatin1Char('0'));
    return text;
}

} // namespace

class LineViewTest : public QObject {
    Q_OBJECT

    std::unique_ptr<LineView> m_view;

    void feed(const QString& text, bool clear = false, qint64 stamp = -1) {
        m_view->append(appendOf(text, clear), stamp);
        m_view->refresh();
    }
    QWidget* port() { return m_view->viewport(); }
    // A point in the left half of the character in `column` of the `row`th row on screen, found by
    // asking the view where the mouse would land rather than by assuming a font.
    QPoint pointOf(int row, int column) {
        const QFontMetricsF metrics(m_view->font());
        const QString line = m_view->toPlainText().split(u'\n').value(m_view->topLine() + row);
        const qreal x = 4 + metrics.horizontalAdvance(line.left(column)) +
                        metrics.horizontalAdvance(line.mid(column, 1)) / 4;
        const qreal y = 4 + (row + 0.5) * std::ceil(metrics.lineSpacing());
        return QPointF(x, y).toPoint();
    }
    void drag(QPoint from, QPoint to) {
        QTest::mousePress(port(), Qt::LeftButton, {}, from);
        QMouseEvent move(QEvent::MouseMove, to, port()->mapToGlobal(to), Qt::NoButton,
                         Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(port(), &move);
        QTest::mouseRelease(port(), Qt::LeftButton, {}, to);
    }
    QString copied() {
        QApplication::clipboard()->clear();
        QTest::keyClick(m_view.get(), Qt::Key_C, Qt::ControlModifier);
        return QApplication::clipboard()->text();
    }

private slots:
    void init() {
        m_view = std::make_unique<LineView>();
        m_view->resize(400, 200);
        m_view->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_view.get()));
        m_view->setFocus();
    }
    void cleanup() { m_view.reset(); }

    // The ring has 1024 slots: 1000 lines, a clear, then lines until the screen's top line is
    // the one in slot 1022, so that the rows on screen lie on both sides of the slots' wrap.
    void selectAndCopyAcrossTheWrap() {
        feed(numbered(0, 1000));
        feed(QString(), true);
        int fed = 0;
        while (m_view->ring().firstLine() + m_view->topLine() < 1022 && fed < 200) {
            feed(numbered(fed, fed + 1));
            ++fed;
        }
        QVERIFY(m_view->following());
        const int top = m_view->topLine();
        QCOMPARE(m_view->ring().firstLine() + top, 1022u);
        // From the third character of the first row on screen (slot 1022) to the fifth of the
        // fourth (slot 1 after the wrap).
        drag(pointOf(0, 2), pointOf(3, 4));
        const QStringList lines = m_view->toPlainText().split(u'\n');
        const QString expected = lines[top].mid(2) + u'\n' + lines[top + 1] + u'\n' +
                                 lines[top + 2] + u'\n' + lines[top + 3].left(4);
        QCOMPARE(m_view->selectedText(), expected);
        QCOMPARE(copied(), expected);
        // Lines keep coming: the selection stays on its characters.
        feed(numbered(fed, fed + 20));
        QCOMPARE(copied(), expected);
        // Ctrl+A takes everything, Ctrl+Insert copies too.
        QTest::keyClick(m_view.get(), Qt::Key_A, Qt::ControlModifier);
        QApplication::clipboard()->clear();
        QTest::keyClick(m_view.get(), Qt::Key_Insert, Qt::ControlModifier);
        QCOMPARE(QApplication::clipboard()->text(), numbered(0, fed + 20));
    }

    // Click at the end of the last line, End, Shift+Home: the line, as in an edit.
    void homeAndEndSelectALine() {
        feed(QStringLiteral("first\n05.000.500"));
        QTest::mouseClick(port(), Qt::LeftButton, {},
                          QPoint(port()->width() / 2, port()->height() / 2));
        QTest::keyClick(m_view.get(), Qt::Key_End);
        QTest::keyClick(m_view.get(), Qt::Key_Home, Qt::ShiftModifier);
        QCOMPARE(copied(), QStringLiteral("05.000.500"));
    }

    void followsUnlessScrolledUp() {
        feed(numbered(0, 100));
        QVERIFY(m_view->following());
        const int bottom = m_view->topLine();
        QVERIFY(bottom > 80);
        QTest::keyClick(m_view.get(), Qt::Key_PageUp);
        QVERIFY(!m_view->following());
        const int top = m_view->topLine();
        QVERIFY(top < bottom);
        feed(numbered(100, 150));
        QCOMPARE(m_view->topLine(), top); // stays put
        QVERIFY(m_view->newDataWaiting());
        // The wheel scrolls too, and back at the bottom the view follows again.
        QWheelEvent up(QPointF(10, 10), port()->mapToGlobal(QPointF(10, 10)), QPoint(),
                       QPoint(0, 120), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(port(), &up);
        QVERIFY(m_view->topLine() < top);
        QTest::keyClick(m_view.get(), Qt::Key_PageDown);
        QVERIFY(!m_view->following());
        QTest::keyClick(m_view.get(), Qt::Key_End, Qt::ControlModifier);
        QVERIFY(m_view->following());
        QVERIFY(!m_view->newDataWaiting());
        feed(numbered(150, 160));
        QVERIFY(m_view->topLine() > top + 50);
        QCOMPARE(m_view->verticalScrollBar()->value(), m_view->verticalScrollBar()->maximum());
        // Clicking the strip that tells of new data goes to the newest line.
        QTest::keyClick(m_view.get(), Qt::Key_PageUp);
        feed(numbered(160, 170));
        QVERIFY(m_view->newDataWaiting());
        QTest::mouseClick(port(), Qt::LeftButton, {},
                          QPoint(port()->width() / 2, port()->height() - 3));
        QVERIFY(m_view->following());
    }

    // Long lines wrap at the view's width, so a line's end is never out of sight, and the rows
    // of a wrapped hex line hold whole bytes.
    void longLinesWrapBetweenBytes() {
        QString hex;
        for (int i = 0; i < 1000; ++i)
            hex += QStringLiteral("%1 ").arg(i % 256, 2, 16, QLatin1Char('0')).toUpper();
        feed(hex);
        // More rows than fit; the bar shows it within its half-second of settling.
        QTRY_VERIFY(m_view->verticalScrollBar()->maximum() > 0);
        // Every row starts with a byte: click at the start of each and the caret is on a byte.
        for (int row = 0; row < 5; ++row) {
            QTest::mouseClick(port(), Qt::LeftButton, {}, QPoint(5, pointOf(row, 0).y()));
            QTest::keyClick(m_view.get(), Qt::Key_End, Qt::ShiftModifier);
            const QString tail = m_view->selectedText();
            QVERIFY2(tail.size() % 3 == 0, qPrintable(tail.left(10)));
        }
    }

    void searchInHex() {
        m_view->setSearchHex(true);
        feed(QStringLiteral("41 42 0D \n0A 43 0D \n0A 44 "));
        QTest::keyClick(m_view.get(), Qt::Key_F, Qt::ControlModifier);
        auto* field = m_view->findChild<QLineEdit*>(QStringLiteral("findEdit"));
        QVERIFY(field != nullptr);
        QVERIFY(field->hasFocus());
        QTest::keyClicks(field, QStringLiteral("0d0a"));
        QCOMPARE(m_view->currentMatch(), QStringLiteral("0D \n0A "));
        const std::uint64_t first = m_view->ring().firstLine();
        QTest::keyClick(field, Qt::Key_Return);
        QCOMPARE(m_view->currentMatch(), QStringLiteral("0D \n0A "));
        QVERIFY(m_view->find(QStringLiteral("0d 0a"), false));
        QVERIFY(m_view->find(QStringLiteral("0d 0a"), false)); // round the top to the last
        QVERIFY(m_view->find(QStringLiteral("44"), true));
        QCOMPARE(m_view->currentMatch(), QStringLiteral("44 "));
        QVERIFY(!m_view->find(QStringLiteral("0a 0d"), true)); // bytes in another order
        QVERIFY(!m_view->find(QStringLiteral("4"), true));     // no whole byte
        // The text view searches text, either case.
        m_view->setSearchHex(false);
        feed(QStringLiteral("ok\nnothing\nOK"), true);
        QVERIFY(m_view->find(QStringLiteral("oK")));
        QCOMPARE(m_view->currentMatch(), QStringLiteral("ok"));
        QVERIFY(m_view->find(QStringLiteral("oK")));
        QCOMPARE(m_view->currentMatch(), QStringLiteral("OK"));
        QVERIFY(m_view->ring().firstLine() != first);
    }

    void timestampsAndSave() {
        QVERIFY(!m_view->timestampsShown());
        const qint64 t0 = QDateTime(QDate(2026, 1, 2), QTime(10, 20, 30, 45)).toMSecsSinceEpoch();
        feed(QStringLiteral("01 03 "), false, t0);
        feed(QStringLiteral("04 \n41 "), false, t0 + 1000);
        feed(QStringLiteral("42 \n"), false, t0 + 2500);
        // Off: what is saved is what is shown.
        QCOMPARE(m_view->savedText(), QStringLiteral("01 03 04 \n41 42 \n"));
        m_view->setTimestampsShown(true);
        QCOMPARE(m_view->savedText(),
                 QStringLiteral("10:20:30.045 01 03 04 \n10:20:31.045 41 42 \n"));
        // The text itself, and a copy of it, carry no times.
        QCOMPARE(m_view->toPlainText(), QStringLiteral("01 03 04 \n41 42 \n"));
        TempFolder folder("line_view_test");
        QVERIFY(folder.isValid());
        const QString path =
            QString::fromStdString(folder.path().string()) + QStringLiteral("/rx.txt");
        QVERIFY(m_view->saveTo(path));
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(QString::fromUtf8(file.readAll()), m_view->savedText());
        QVERIFY(!m_view->saveTo(QString::fromStdString(folder.path().string()) +
                                QStringLiteral("/no/such/folder/rx.txt")));
    }

    void contextMenu() {
        feed(QStringLiteral("alpha\nbravo"));
        std::unique_ptr<QMenu> menu(m_view->createContextMenu());
        QStringList names;
        for (QAction* action : menu->actions())
            if (!action->isSeparator())
                names << action->text();
        QCOMPARE(names,
                 (QStringList{"Copy", "Select All", "Clear", "Find...", "Timestamps", "Save..."}));
        QVERIFY(!menu->actions()[0]->isEnabled()); // nothing selected
        menu->actions()[1]->trigger();
        QCOMPARE(m_view->selectedText(), QStringLiteral("alpha\nbravo"));
        menu.reset(m_view->createContextMenu());
        QVERIFY(menu->actions()[0]->isEnabled());
        QApplication::clipboard()->clear();
        menu->actions()[0]->trigger();
        QCOMPARE(QApplication::clipboard()->text(), QStringLiteral("alpha\nbravo"));
        QSignalSpy cleared(m_view.get(), &LineView::clearRequested);
        menu->actions()[2]->trigger();
        QCOMPARE(cleared.size(), 1);
        QAction* stamps = menu->actions()[5];
        QCOMPARE(stamps->text(), QStringLiteral("Timestamps"));
        stamps->trigger();
        QVERIFY(m_view->timestampsShown());
    }

    void accessibleText() {
        m_view->setAccessibleName(QStringLiteral("Data Receive"));
        feed(QStringLiteral("OK\nVSET1:1.00"));
        QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(m_view.get());
        QVERIFY(iface != nullptr);
        QCOMPARE(iface->text(QAccessible::Name), QStringLiteral("Data Receive"));
        QCOMPARE(iface->role(), QAccessible::EditableText);
        QVERIFY(iface->state().readOnly);
        QAccessibleTextInterface* text = iface->textInterface();
        QVERIFY(text != nullptr);
        QCOMPARE(text->characterCount(), 13);
        QCOMPARE(text->text(0, text->characterCount()), QStringLiteral("OK\nVSET1:1.00"));
        text->setSelection(0, 3, 8);
        QCOMPARE(m_view->selectedText(), QStringLiteral("VSET1"));
        int start = 0;
        int stop = 0;
        text->selection(0, &start, &stop);
        QCOMPARE(start, 3);
        QCOMPARE(stop, 8);
    }
};

QTEST_MAIN(LineViewTest)
#include "line_view_test.moc"
