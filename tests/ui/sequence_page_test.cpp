// The Sequence tab in the real main window, offscreen, against psu-sim on a pty: a table run to
// its end or stopped (the output left as "At the end" says), a refused table that names the line
// and selects the cell with nothing sent, a closed port that ends the run for good, the operator's
// own setpoint click while a run goes on, and the tab driven by the keyboard. What went on the
// wire is read from the simulator's log.

#include "core/sequence/step_file.h"
#include "panels/sequence_table.h"
#include "sim/sim_process.h"
#include "sim_window_fixture.h"
#include "support/message_boxes.h"
#include "support/scratch_folder.h"
#include "ui/layout/dialog_builder.h"
#include "ui/layout/terminal_page_layout.h"
#include "ui/main_window.h"
#include "ui/monitor_page.h"
#include "ui/sequence_page.h"
#include "ui/terminal_page.h"

#include <QComboBox>
#include <QFile>
#include <QLineEdit>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QTabWidget>
#include <QTableWidget>
#include <QTest>

#include <memory>
#include <string>
#include <vector>

namespace {

constexpr int kWaitMs = 20000;

constexpr int kVoltage = 0;
constexpr int kCurrent = 1;
constexpr int kOutput = 2;
constexpr int kHold = 4;
constexpr int kNote = 9;

SequenceRow rowOf(std::initializer_list<std::pair<int, std::string>> cells) {
    SequenceRow row;
    for (const auto& [column, text] : cells)
        row[static_cast<std::size_t>(column)] = text;
    return row;
}

// The set and output commands the simulator received, in order (queries left out).
std::vector<std::string> writes(const std::string& log) {
    std::vector<std::string> lines;
    for (const LoggedLine& line : receivedLines(readSimLog(log))) {
        if (line.text.find('?') == std::string::npos)
            lines.push_back(line.text);
    }
    return lines;
}

int indexOf(const std::vector<std::string>& lines, const std::string& text, int from = 0) {
    for (int i = from; i < static_cast<int>(lines.size()); ++i) {
        if (lines[static_cast<std::size_t>(i)] == text)
            return i;
    }
    return -1;
}

QString joined(const std::vector<std::string>& lines) {
    QStringList list;
    for (const std::string& line : lines)
        list << QString::fromStdString(line);
    return list.join(QLatin1Char('|'));
}

} // namespace

class SequencePageTest : public SimWindowFixture {
    Q_OBJECT

    TerminalPage* terminal() const { return &m_w->terminalPage(); }
    SequencePage& page() const { return m_w->sequencePage(); }

    void start(const QByteArray& limits = {}) {
        QFile file(m_dir->filePath(QStringLiteral("param.ini")));
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write("[LIMITS]\r\n" + limits);
        file.close();
        QVERIFY(m_sim->start({"--log", m_log}));
        m_w = std::make_unique<MainWindow>();
        m_w->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_w.get()));
        controlAs<QComboBox>(terminal(), kIdPortList)
            ->setEditText(QString::fromStdString(m_sim->port()));
        clickOpenClose();
        QVERIFY(m_w->link().isOpen());
        m_w->tab()->setCurrentWidget(&page());
    }
    void clickOpenClose() {
        QTest::mouseClick(controlAs<QPushButton>(terminal(), kIdOpenClose), Qt::LeftButton);
    }
    // Five volts at half an ampere with the output on for a moment, then six volts for a minute.
    static SequenceRows twoSteps() {
        return {rowOf({{kVoltage, "5.00"}, {kCurrent, "0.500"}, {kOutput, "on"}, {kHold, "1s"}}),
                rowOf({{kVoltage, "6.00"}, {kHold, "60"}, {kNote, "long"}})};
    }
    void waitForWrite(const std::string& text) {
        QTRY_VERIFY2_WITH_TIMEOUT(indexOf(writes(m_log), text) >= 0,
                                  qPrintable(joined(writes(m_log))), kWaitMs);
    }

private slots:
    void init() { QVERIFY(setUpSim()); }
    void cleanup() {
        const QStringList boxes = tearDownSim();
        QVERIFY2(boxes.isEmpty(), qPrintable(boxes.join('|')));
    }

    void stopLeavesTheOutputAsChosen_data() {
        QTest::addColumn<bool>("keep");
        QTest::newRow("off") << false;
        QTest::newRow("keep") << true;
    }
    // The run starts the Monitor, moves to the second step (its row highlighted, the progress at
    // 2 of 2, a marker per step on the plot), and Stop ends it: the output goes off after the last
    // setpoint, or nothing follows it.
    void stopLeavesTheOutputAsChosen() {
        QFETCH(bool, keep);
        start();
        QVERIFY(!m_w->monitorPage().polling());
        page().setRows(twoSteps());
        page().setKeepAtEnd(keep);
        QVERIFY(page().run());
        QVERIFY(page().running());
        QVERIFY(m_w->monitorPage().polling());
        QCOMPARE(page().highlightedRow(), 0);
        QTRY_COMPARE_WITH_TIMEOUT(page().highlightedRow(), 1, kWaitMs);
        QTRY_VERIFY_WITH_TIMEOUT(page().progressText().startsWith(QStringLiteral("Step 2 of 2")),
                                 kWaitMs);
        QCOMPARE(page().progressBar()->value(), 2);
        QVERIFY(page().progressText().contains(QStringLiteral("left")));
        QTRY_VERIFY_WITH_TIMEOUT(m_w->monitorPage().markers().size() >= 2, kWaitMs);
        QVERIFY(m_w->monitorPage().markers().at(1).note.contains(QStringLiteral("step 2/2")));
        waitForWrite("VSET1:6.00");

        page().stop();
        QTRY_VERIFY_WITH_TIMEOUT(!page().running(), kWaitMs);
        QCOMPARE(page().lastEnd(), std::optional<SequenceEnd>(SequenceEnd::Stopped));
        QCOMPARE(page().highlightedRow(), -1);
        if (keep) {
            // Nothing more goes out: give a write that would come the time to come.
            QTest::qWait(500);
            const std::vector<std::string> lines = writes(m_log);
            QVERIFY2(indexOf(lines, "OUT0") < 0, qPrintable(joined(lines)));
            QVERIFY(page().statusText().contains(QStringLiteral("last setpoint stands")));
        } else {
            waitForWrite("OUT0");
            const std::vector<std::string> lines = writes(m_log);
            const int on = indexOf(lines, "OUT1");
            const int five = indexOf(lines, "VSET1:5.00");
            const int six = indexOf(lines, "VSET1:6.00");
            QVERIFY2(five >= 0 && on > five && six > on && indexOf(lines, "OUT0") > six,
                     qPrintable(joined(lines)));
            QCOMPARE(lines.back(), std::string("OUT0"));
        }
        // The finished run leaves the table editable and Run ready.
        QVERIFY(page().table()->editTriggers() != QAbstractItemView::NoEditTriggers);
    }

    void refusedTableNamesTheLine_data() {
        QTest::addColumn<int>("row");
        QTest::addColumn<int>("column");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("told");
        QTest::newRow("syntax") << 1 << kHold << "soon"
                                << "line 3, column";
        // Above VOLTAGE in [LIMITS]: the envelope refuses it before anything is sent.
        QTest::newRow("envelope") << 1 << kVoltage << "12.00"
                                  << "line 3, column 1";
    }
    void refusedTableNamesTheLine() {
        QFETCH(int, row);
        QFETCH(int, column);
        QFETCH(QString, text);
        QFETCH(QString, told);
        start("VOLTAGE=10.00\r\n");
        SequenceRows rows = twoSteps();
        rows[static_cast<std::size_t>(row)][static_cast<std::size_t>(column)] = text.toStdString();
        page().setRows(rows);
        QVERIFY(!page().run());
        QVERIFY(!page().running());
        QTRY_COMPARE_WITH_TIMEOUT(m_boxes->texts.size(), 1, kWaitMs);
        QVERIFY2(m_boxes->texts.first().contains(told), qPrintable(m_boxes->texts.first()));
        QVERIFY(m_boxes->texts.first().contains(QStringLiteral("nothing was sent")));
        m_boxes->texts.clear();
        QCOMPARE(page().table()->currentRow(), row);
        QCOMPARE(page().table()->currentColumn(), column);
        QVERIFY(!m_w->monitorPage().polling());
        QTest::qWait(300);
        QVERIFY2(writes(m_log).empty(), qPrintable(joined(writes(m_log))));
    }

    // Pause stops the hold's clock with the setpoints standing; Resume goes on from there. The
    // whole list runs twice, the second pass shown.
    void pauseHoldsTheStep() {
        start();
        page().setRows({rowOf({{kVoltage, "5.00"}, {kOutput, "on"}, {kHold, "1s"}}),
                        rowOf({{kVoltage, "6.00"}, {kHold, "1s"}})});
        page().setRepeat(2);
        QVERIFY(page().run());
        page().pause();
        QVERIFY(page().paused());
        // Twice the hold: unpaused, the run would be on its second step by now.
        QTest::qWait(2000);
        QCOMPARE(page().highlightedRow(), 0);
        QVERIFY2(page().progressText().contains(QStringLiteral("(paused)")),
                 qPrintable(page().progressText()));
        QVERIFY(indexOf(writes(m_log), "VSET1:6.00") < 0);
        page().resume();
        QVERIFY(!page().paused());
        QTRY_COMPARE_WITH_TIMEOUT(page().highlightedRow(), 1, kWaitMs);
        QTRY_VERIFY_WITH_TIMEOUT(page().progressText().contains(QStringLiteral("pass 2 of 2")),
                                 kWaitMs);
        QTRY_COMPARE_WITH_TIMEOUT(page().lastEnd(),
                                  std::optional<SequenceEnd>(SequenceEnd::Completed), kWaitMs);
        waitForWrite("OUT0");
    }

    // A closed port ends the run with a message; opened again, the run stays ended.
    void closedPortEndsTheRunForGood() {
        start();
        page().setRows(twoSteps());
        QVERIFY(page().run());
        waitForWrite("VSET1:5.00");
        clickOpenClose();
        QVERIFY(!m_w->link().isOpen());
        QTRY_VERIFY_WITH_TIMEOUT(!page().running(), kWaitMs);
        QCOMPARE(page().lastEnd(), std::optional<SequenceEnd>(SequenceEnd::LinkLost));
        QTRY_COMPARE_WITH_TIMEOUT(m_boxes->texts.size(), 1, kWaitMs);
        QVERIFY2(m_boxes->texts.first().contains(QStringLiteral("link lost")),
                 qPrintable(m_boxes->texts.first()));
        m_boxes->texts.clear();
        clickOpenClose();
        QVERIFY(m_w->link().isOpen());
        QTest::qWait(1500);
        QVERIFY(!page().running());
        QVERIFY2(indexOf(writes(m_log), "VSET1:6.00") < 0, qPrintable(joined(writes(m_log))));
    }

    // The operator's VSET while a run goes on asks first: No sends nothing and the run goes on;
    // Yes sends the value.
    void setpointClickAsksDuringARun() {
        start();
        m_boxes.reset(); // this test answers the question itself
        page().setRows(twoSteps());
        QVERIFY(page().run());
        QTRY_COMPARE_WITH_TIMEOUT(page().highlightedRow(), 1, kWaitMs);
        auto* edit = controlAs<QLineEdit>(m_w.get(), kIdEditVoltage);
        edit->setText(QStringLiteral("3.30"));
        for (const auto answer : {QMessageBox::No, QMessageBox::Yes}) {
            QStringList asked;
            QTimer answerer;
            connect(&answerer, &QTimer::timeout, this, [&] {
                auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
                if (box == nullptr)
                    return;
                asked << box->text();
                box->button(answer)->click();
            });
            answerer.start(10);
            QTest::mouseClick(controlAs<QPushButton>(m_w.get(), kIdButtonVset), Qt::LeftButton);
            QTRY_COMPARE_WITH_TIMEOUT(asked.size(), 1, kWaitMs);
            QVERIFY2(asked.first().contains(QStringLiteral("VSET1:3.30")),
                     qPrintable(asked.first()));
            if (answer == QMessageBox::No) {
                QTest::qWait(500);
                QVERIFY(indexOf(writes(m_log), "VSET1:3.30") < 0);
                QVERIFY(page().running());
            } else {
                waitForWrite("VSET1:3.30");
            }
        }
        page().stop();
        QTRY_VERIFY_WITH_TIMEOUT(!page().running(), kWaitMs);
        // Without a run, the click goes out without a question.
        m_boxes = std::make_unique<BoxWatcher>();
        edit->setText(QStringLiteral("2.20"));
        QTest::mouseClick(controlAs<QPushButton>(m_w.get(), kIdButtonVset), Qt::LeftButton);
        waitForWrite("VSET1:2.20");
    }

    // Open reads a file with comments and a group into rows; Save writes what reads as the same
    // steps; a file that does not read is refused with its line and the table kept.
    void openAndSaveKeepTheSteps() {
        start();
        const QString in = m_dir->filePath(QStringLiteral("cycle.csv"));
        const QByteArray text = "# cycling\n"
                                "voltage,current,output,hold,repeat,note\n"
                                "12.00,0.500,,0,,\"setpoints, first\"\n"
                                ",,on,5,1000,on\n"
                                ",,off,5,end,off\n";
        QFile file(in);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(text);
        file.close();
        QVERIFY(page().openFile(in));
        QCOMPARE(page().table()->rowCount(), 3);
        QCOMPARE(page().rows().at(0)[kNote], std::string("setpoints, first"));
        const QString out = m_dir->filePath(QStringLiteral("saved.csv"));
        QVERIFY(page().saveFile(out));
        QFile saved(out);
        QVERIFY(saved.open(QIODevice::ReadOnly));
        const StepFileParse before = parseStepFile(text.toStdString());
        const StepFileParse after = parseStepFile(saved.readAll().toStdString());
        QVERIFY(before.file && after.file);
        QCOMPARE(writeStepFile(*after.file), writeStepFile(*before.file));

        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write("voltage,hold\n1.00,2\n1.00,later\n");
        file.close();
        QVERIFY(!page().openFile(in));
        QTRY_COMPARE_WITH_TIMEOUT(m_boxes->texts.size(), 1, kWaitMs);
        QVERIFY2(m_boxes->texts.first().contains(QStringLiteral("line 3")),
                 qPrintable(m_boxes->texts.first()));
        m_boxes->texts.clear();
        QCOMPARE(page().table()->rowCount(), 3);
    }

    // A step typed into the table and run from the keyboard alone: it completes, and the output
    // goes off at the end.
    void keyboardBuildsAndRunsAStep() {
        start();
        QTableWidget* table = page().table();
        QVERIFY(QTest::qWaitForWindowActive(m_w.get()));
        table->setFocus();
        QTest::keyClick(m_w.get(), Qt::Key_A, Qt::AltModifier); // Add row
        QTRY_COMPARE_WITH_TIMEOUT(table->rowCount(), 1, kWaitMs);
        QTest::keyClick(m_w.get(), Qt::Key_C, Qt::AltModifier); // Duplicate
        QTRY_COMPARE_WITH_TIMEOUT(table->rowCount(), 2, kWaitMs);
        QTest::keyClick(m_w.get(), Qt::Key_D, Qt::AltModifier); // Delete
        QTRY_COMPARE_WITH_TIMEOUT(table->rowCount(), 1, kWaitMs);
        table->setFocus();
        table->setCurrentCell(0, 0);
        // Typing starts the cell's editor; Tab takes the text and moves to the next cell.
        for (const char* cell : {"4.50", "0.250", "on", "", "1"}) {
            for (const char* c = cell; *c != '\0'; ++c)
                QTest::keyClick(QApplication::focusWidget(), *c);
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        }
        QCOMPARE(page().rows().at(0)[kVoltage], std::string("4.50"));
        QCOMPARE(page().rows().at(0)[kHold], std::string("1"));
        QTest::keyClick(m_w.get(), Qt::Key_R, Qt::AltModifier); // Run
        QTRY_VERIFY_WITH_TIMEOUT(page().lastEnd().has_value(), kWaitMs);
        QCOMPARE(page().lastEnd(), std::optional<SequenceEnd>(SequenceEnd::Completed));
        waitForWrite("OUT0");
        const std::vector<std::string> lines = writes(m_log);
        const int volts = indexOf(lines, "VSET1:4.50");
        QVERIFY2(indexOf(lines, "ISET1:0.250") >= 0 && volts >= 0 && indexOf(lines, "OUT1") >= 0 &&
                     indexOf(lines, "OUT0") > volts,
                 qPrintable(joined(lines)));
    }
};

QTEST_MAIN(SequencePageTest)
#include "sequence_page_test.moc"
