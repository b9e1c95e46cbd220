// The main window's part of sequences: the Sequence tab, and the operator's own commands while a
// run goes on.
#include "ui/main_window.h"

#include "ui/monitor_page.h"
#include "ui/sequence_page.h"

#include <QMessageBox>
#include <QTabWidget>

namespace {

constexpr char kSequenceTabCaption[] = "Sequence";

} // namespace

void MainWindow::createSequencePage() {
    const auto envelope = [this] { return m_envelope; };
    // Where a first ramp starts: the setpoint the supply was read or written to hold, else the
    // value in the voltage edit.
    const auto voltage = [this] {
        return m_monitorPage->knownSetpoint(Setpoint::Voltage)
            .value_or(setpointValue(Setpoint::Voltage));
    };
    m_sequencePage =
        new SequencePage(m_link, m_exchanges, *m_monitorPage, envelope, voltage, m_tab);
    m_tab->addTab(m_sequencePage, QString::fromLatin1(kSequenceTabCaption));
}

bool MainWindow::sequenceAllowsCommand(std::u16string_view command) {
    // A query changes nothing on the supply.
    if (!m_sequencePage->running() || command.empty() ||
        command.find(u'?') != std::u16string_view::npos)
        return true;
    std::u16string shown(command);
    while (!shown.empty() && (shown.back() == u'\n' || shown.back() == u'\r'))
        shown.pop_back();
    const QString text =
        QStringLiteral("A sequence is running and may change what \"%1\" sets. Send it anyway?")
            .arg(QString::fromStdU16String(shown));
    return QMessageBox::question(this, title(), text, QMessageBox::Yes | QMessageBox::No,
                                 QMessageBox::No) == QMessageBox::Yes;
}
