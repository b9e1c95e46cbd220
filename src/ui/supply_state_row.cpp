/*
 * Shows on one line what the supply reports and how that differs from the setpoints in the edits.
 * The link's open notice starts a read, which goes through the exchange queue and comes back in a
 * callback. That callback stores the state, rewrites the line and then emits stateRead. A read
 * counter, raised by each read and each close, decides whether an answer still counts.
 */
#include "ui/supply_state_row.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>

namespace {

constexpr char kLimitsCaption[] = "&Limits...";
constexpr char kLinePrefix[] = "Supply: ";
// The line keeps this many lines of height whatever it says, so that nothing below it moves when
// the supply's state comes in; the whole text is also its tooltip.
constexpr int kLineRows = 3;

} // namespace

// Observing the link comes last, since onOpenChanged writes to the label built here.
SupplyStateRow::SupplyStateRow(SupplyLink& link, ExchangeQueue& exchanges, ProtocolSource protocol,
                               ShownSetpoints shown, QWidget* parent)
    : QWidget(parent), m_link(link), m_exchanges(exchanges), m_protocol(std::move(protocol)),
      m_shown(std::move(shown)) {
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_line = new QLabel;
    m_line->setTextFormat(Qt::PlainText);
    m_line->setWordWrap(true);
    m_line->setAccessibleName(QStringLiteral("What the supply holds"));
    m_line->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_line->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    m_line->setFixedHeight(m_line->fontMetrics().lineSpacing() * kLineRows);
    m_limitsButton = new QPushButton(QString::fromLatin1(kLimitsCaption));
    m_limitsButton->setAccessibleName(QStringLiteral("Safety limits"));
    layout->addWidget(m_line, 1);
    layout->addWidget(m_limitsButton);
    connect(m_limitsButton, &QPushButton::clicked, this, &SupplyStateRow::limitsRequested);
    showLine(QStringLiteral("not read (port closed)"));
    m_link.addObserver(this);
}

// The link is held by reference, so it must outlive this row.
SupplyStateRow::~SupplyStateRow() {
    m_link.removeObserver(this);
}

QString SupplyStateRow::text() const {
    return m_line->text();
}

void SupplyStateRow::showLine(const QString& text) {
    m_line->setText(QString::fromLatin1(kLinePrefix) + text);
    m_line->setToolTip(m_line->text());
}

void SupplyStateRow::onOpenChanged(bool open) {
    if (open) {
        readState();
        return;
    }
    // Drops a read still under way: if read 4 is waiting, the counter becomes 5 and the answer
    // carrying 4 is ignored, so it cannot overwrite the closed text.
    ++m_readNumber;
    m_state = SupplyState{};
    showLine(QStringLiteral("not read (port closed)"));
}

void SupplyStateRow::readState() {
    const unsigned number = ++m_readNumber;
    const Protocol protocol = m_protocol();
    // Without a command set nothing is queued; the problem is shown and stateRead is emitted
    // before this call returns.
    if (!protocol.choice) {
        m_state = SupplyState{};
        m_state.problem = protocol.problem;
        showLine(QString::fromStdString(describeSupplyState(m_state)));
        emit stateRead();
        return;
    }
    showLine(QStringLiteral("reading..."));
    QPointer<SupplyStateRow> self(this);
    readSupplyState(m_exchanges, *protocol.choice, m_timing,
                    [self, number](const SupplyState& state) {
                        // The null test must come first, as the row may be gone when the answer
                        // arrives.
                        if (self.isNull() || number != self->m_readNumber)
                            return;
                        self->m_state = state;
                        // The edits are asked now, not when the read began, so changes made
                        // meanwhile are compared.
                        const auto shown = self->m_shown();
                        std::string text = describeSupplyState(state);
                        const std::string differences =
                            describeDifferences(differingSetpoints(state, shown), shown);
                        if (!differences.empty())
                            text += " (" + differences + ")";
                        self->showLine(QString::fromStdString(text));
                        emit self->stateRead();
                    });
}
