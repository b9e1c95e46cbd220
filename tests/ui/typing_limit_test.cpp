// The typing limit: what an operator's change keeps of what it added, worked out from the text
// before and after it, and the limit on a plain edit of a built dialog (limitTypedText), which
// never cuts text the program sets. SetpointEdit's own use of it is covered with the main window
// (text_panel_test.cpp).

#include "ui/layout/dialog_builder.h"
#include "ui/layout/typing_limit.h"

#include <QLineEdit>
#include <QSignalBlocker>
#include <QTest>

namespace {

constexpr DialogControl kNumberEdit[] = {
    {11, ControlKind::Edit, "", 10, 10, 40, 12, kNumber},
};
constexpr DialogTemplate kNumberTemplate{1, 60, 30, 9, kNumberEdit};

} // namespace

class TypingLimitTest : public QObject {
    Q_OBJECT
private slots:
    void changeKeepsWhatFits_data() {
        QTest::addColumn<int>("limit");
        QTest::addColumn<QString>("before");
        QTest::addColumn<QString>("after");
        QTest::addColumn<bool>("stands");
        QTest::addColumn<QString>("kept");
        QTest::addColumn<int>("cursor");
        QTest::newRow("typed within the limit") << 4 << "12"
                                                << "123" << true << "" << 0;
        QTest::newRow("typed up to the limit") << 4 << "123"
                                               << "1234" << true << "" << 0;
        QTest::newRow("typed past the limit") << 4 << "1234"
                                              << "12345" << false << "1234" << 4;
        QTest::newRow("typed at the start") << 4 << "1234"
                                            << "01234" << false << "1234" << 0;
        QTest::newRow("paste in the middle") << 6 << "1256"
                                             << "12348956" << false << "123456" << 4;
        // Equal characters: the change is told by the unchanged start and end of the text.
        QTest::newRow("repeated characters") << 3 << "11"
                                             << "1111" << false << "111" << 3;
        QTest::newRow("selection replaced, long program text")
            << 6 << "123456789"
            << "7456789" << false << "456789" << 0;
        QTest::newRow("selection replaced, room for part") << 5 << "12345"
                                                           << "1abc45" << false << "1ab45" << 3;
        QTest::newRow("delete from a long program text") << 6 << "1234567890"
                                                         << "123456789" << true << "" << 0;
        QTest::newRow("no limit") << 0 << ""
                                  << "12345678" << true << "" << 0;
    }
    void changeKeepsWhatFits() {
        QFETCH(int, limit);
        QFETCH(QString, before);
        QFETCH(QString, after);
        QFETCH(bool, stands);
        QFETCH(QString, kept);
        QFETCH(int, cursor);
        const auto cut = TypingLimit(limit).cut(before, after);
        QCOMPARE(!cut.has_value(), stands);
        if (cut) {
            QCOMPARE(cut->text, kept);
            QCOMPARE(cut->cursor, cursor);
        }
    }

    void typingLimitSparesProgramText() {
        QWidget dialog;
        buildDialog(kNumberTemplate, &dialog);
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        auto* edit = controlAs<QLineEdit>(&dialog, 11); // digits only
        limitTypedText(edit, 4);
        limitTypedText(edit, 6); // a second call changes the limit
        edit->setFocus();

        QTest::keyClicks(edit, "12345678");
        QCOMPARE(edit->text(), QStringLiteral("123456"));

        // A paste in the middle keeps what fits, at the caret.
        edit->setText(QStringLiteral("1256"));
        edit->setCursorPosition(2);
        edit->insert(QStringLiteral("3489"));
        QCOMPARE(edit->text(), QStringLiteral("123456"));
        QCOMPARE(edit->cursorPosition(), 4);

        edit->setText(QStringLiteral("1234567890"));
        QCOMPARE(edit->text(), QStringLiteral("1234567890"));
        edit->end(false);
        QTest::keyClick(edit, Qt::Key_9);
        QCOMPARE(edit->text(), QStringLiteral("1234567890"));
        QTest::keyClick(edit, Qt::Key_Backspace);
        QCOMPARE(edit->text(), QStringLiteral("123456789"));

        // Replacing part of a long text deletes the selection but adds nothing.
        edit->setSelection(0, 3);
        QTest::keyClick(edit, Qt::Key_7);
        QCOMPARE(edit->text(), QStringLiteral("456789"));

        edit->clear();
        QTest::keyClicks(edit, "x7y"); // the digits-only rule still applies
        QCOMPARE(edit->text(), QStringLiteral("7"));

        // Text set by the program with the edit's signals blocked (as the settings load does)
        // is the base of the next typed change, not the text before it.
        {
            const QSignalBlocker block(edit);
            edit->setText(QStringLiteral("999999"));
        }
        edit->setCursorPosition(3);
        QTest::keyClick(edit, Qt::Key_1);
        QCOMPARE(edit->text(), QStringLiteral("999999"));
    }
};

QTEST_MAIN(TypingLimitTest)
#include "typing_limit_test.moc"
