// The Supply line against a mocked device tree: the supply's state is read when the operator opens
// its port, and read again when the supply is unplugged and plugged back in and the page reopens
// it. The test plays the supply, answering each query the program writes. Runs under umockdev's
// preload library.

#include "mock_bed.h"
#include "support/ui_link.h"
#include "ui/layout/dialog_builder.h"
#include "ui/layout/terminal_page_layout.h"
#include "ui/supply_state_row.h"
#include "ui/terminal_page.h"

#include <QComboBox>
#include <QPushButton>
#include <QtTest>

#include <map>
#include <memory>
#include <string>

class SupplyStateRowHotplugTest : public QObject {
    Q_OBJECT

    std::unique_ptr<MockBed> m_bed;

    // Plays the supply until it has answered `count` queries, each from `answers`; the program
    // runs meanwhile.
    bool answer(const MockBed::UsbTty& device, const std::map<std::string, std::string>& answers,
                int count) {
        std::string line;
        int answered = 0;
        return QTest::qWaitFor(
            [&] {
                std::uint8_t bytes[64];
                const int got = m_bed->readFromProgram(device, bytes, sizeof bytes, 0);
                for (int i = 0; i < got; ++i) {
                    if (bytes[i] != '\n') {
                        line += static_cast<char>(bytes[i]);
                        continue;
                    }
                    const auto found = answers.find(line);
                    line.clear();
                    if (found == answers.end())
                        continue;
                    const std::string& reply = found->second;
                    m_bed->writeToProgram(device,
                                          reinterpret_cast<const std::uint8_t*>(reply.data()),
                                          static_cast<int>(reply.size()));
                    ++answered;
                }
                return answered >= count;
            },
            15000);
    }

private slots:
    void initTestCase() {
        m_bed = std::make_unique<MockBed>();
        if (!m_bed->active())
            QSKIP("needs umockdev's preload library (umockdev-wrapper)");
    }

    void replugReadsTheStateAgain() {
        MockBed::UsbTty supply = m_bed->addUsbTty("ttyACM5", "0416", "5011", "S5", "1-5");
        UiLink rig;
        TerminalPage page(rig.link, rig.channel, rig.commandSet);
        SupplyStateRow row(
            rig.link, rig.exchanges,
            [] {
                return SupplyStateRow::Protocol{ProtocolChoice{}, {}};
            },
            [] {
                return std::array<std::optional<float>, 4>{5.0f, 1.0f, 31.0f, 5.1f};
            });
        auto* list = controlAs<QComboBox>(&page, kIdPortList);
        list->setCurrentIndex(list->findText(QString::fromStdString(supply.node)));
        QTest::mouseClick(controlAs<QPushButton>(&page, kIdOpenClose), Qt::LeftButton);
        QVERIFY(rig.link.isOpen());
        QVERIFY(answer(supply,
                       {{"VSET1?", "05.00"},
                        {"ISET1?", "1.000"},
                        {"OVP1?", "31.00"},
                        {"OCP1?", "5.100"},
                        {"MOUT1?", "CV"}},
                       5));
        QTRY_COMPARE_WITH_TIMEOUT(
            row.text(),
            QStringLiteral("Supply: supply holds 5.00 V / 1.000 A, output on, CV; OVP 31.00 V, "
                           "OCP 5.100 A"),
            5000);

        // Pulled out: not read. Back in, reopened: the supply tripped meanwhile, and says so.
        m_bed->unplug(supply);
        QTRY_VERIFY_WITH_TIMEOUT(!rig.link.isOpen(), 3000);
        QCOMPARE(row.text(), QStringLiteral("Supply: not read (port closed)"));
        QVERIFY(m_bed->plug(supply));
        QTRY_VERIFY_WITH_TIMEOUT(rig.link.isOpen(), 3000);
        QVERIFY(answer(supply,
                       {{"VSET1?", "05.00"},
                        {"ISET1?", "1.000"},
                        {"OVP1?", "04.00"},
                        {"OCP1?", "5.100"},
                        {"MOUT1?", "OFF"}},
                       5));
        QTRY_COMPARE_WITH_TIMEOUT(
            row.text(),
            QStringLiteral("Supply: supply holds 5.00 V / 1.000 A, output off; OVP 4.00 V, OCP "
                           "5.100 A (differs from the edits: over-voltage protection 31.00 V)"),
            5000);
        m_bed->unplug(supply);
        QTRY_VERIFY_WITH_TIMEOUT(!rig.link.isOpen(), 3000);
    }
};

QTEST_MAIN(SupplyStateRowHotplugTest)
#include "supply_state_row_hotplug_test.moc"
