/*
 * Lets the operator view and edit the limits of an Envelope. The constructor fills one text field
 * per number from the envelope; on OK, accept has fromFields turn the texts back into an Envelope
 * and passes it to the write callback, and the dialog closes only if that succeeds. A bad field
 * keeps the dialog open with a message, while a failed write or an unwritable file turns it
 * read-only. Fields, values and kFields share one index: 0 to 3 are the setpoints by enum value, 4
 * is power, 5 ramp and 6 on-time.
 */
#include "ui/limits_dialog.h"

#include "core/text/code_page.h"
#include "core/text/number_text.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include <cmath>
#include <optional>

namespace {

constexpr char kTitle[] = "Limits";

struct FieldDef {
    // The letter after each ampersand must differ from the other rows' and from the x of the check
    // box, or the shortcut becomes ambiguous.
    const char* label;      // with its mnemonic
    const char* accessible; // what a screen reader says
    const char* unit;
    int decimals;
    std::u16string_view key;
};

// In the order of the keys. The setpoints' units and decimals are their facts'.
const std::array<FieldDef, LimitsDialog::kNumberFields> kFields = {{
    {"&Voltage:", "Highest voltage setpoint", "V", setpointFacts(Setpoint::Voltage).decimals,
     kSetpointLimitKeys[0].key},
    {"C&urrent:", "Highest current setpoint", "A", setpointFacts(Setpoint::Current).decimals,
     kSetpointLimitKeys[1].key},
    {"Over-volta&ge protection:", "Highest over-voltage protection setting", "V",
     setpointFacts(Setpoint::Ovp).decimals, kSetpointLimitKeys[2].key},
    {"Over-current &protection:", "Highest over-current protection setting", "A",
     setpointFacts(Setpoint::Ocp).decimals, kSetpointLimitKeys[3].key},
    {"Po&wer:", "Highest measured power, output switched off above it", "W", 1, kPowerKey},
    {"&Ramp:", "Fastest voltage change, empty for at once", "V/s", 2, kRampKey},
    {"On &time:", "Output switched off after this many seconds on, empty for never", "s", 0,
     kOnTimeKey},
}};

// No value gives an empty text, which fromFields reads back as no value.
QString shown(std::optional<double> value, int decimals) {
    if (!value)
        return QString();
    return QString::fromStdString(fixedText(*value, decimals));
}

} // namespace

LimitsDialog::LimitsDialog(const Envelope& envelope, bool writable, Write write, QWidget* parent)
    : QDialog(parent), m_envelope(envelope), m_write(std::move(write)) {
    setWindowTitle(QString::fromLatin1(kTitle));
    auto* layout = new QVBoxLayout(this);
    auto* intro = new QLabel(QStringLiteral("Values above these are refused on every path that "
                                            "drives the supply. An empty field sets no limit "
                                            "beyond the supply's own."));
    intro->setWordWrap(true);
    layout->addWidget(intro);

    auto* form = new QFormLayout;
    std::array<std::optional<double>, kNumberFields> values{};
    for (Setpoint setpoint : kAllSetpoints) {
        if (const auto limit = envelope.highestOf(setpoint))
            values[static_cast<std::size_t>(setpoint)] = static_cast<double>(*limit);
    }
    values[4] = envelope.powerWatts;
    // Zero means no ramp here, so the field stays empty instead of showing a limit of 0; the
    // on-time is treated alike. A power limit of 0 is a real limit and is shown.
    if (envelope.rampVoltsPerSecond > 0.0)
        values[5] = envelope.rampVoltsPerSecond;
    if (envelope.onTimeSeconds > 0.0)
        values[6] = envelope.onTimeSeconds;
    for (std::size_t i = 0; i < kFields.size(); ++i) {
        const FieldDef& def = kFields[i];
        auto* edit = new QLineEdit(shown(values[i], def.decimals));
        edit->setAccessibleName(QString::fromLatin1(def.accessible));
        // The key doubles as the object name, so a field can be found by the same word that error
        // messages use for it.
        edit->setObjectName(QString::fromStdString(ascii(def.key)));
        auto* row = new QHBoxLayout;
        auto* unit = new QLabel(QString::fromLatin1(def.unit));
        row->addWidget(edit, 1);
        row->addWidget(unit);
        auto* label = new QLabel(QString::fromLatin1(def.label));
        // The buddy is what makes the label's mnemonic move the focus into the edit.
        label->setBuddy(edit);
        form->addRow(label, row);
        m_fields[i] = edit;
    }
    m_offOnExit = new QCheckBox(QStringLiteral("Switch the output off on e&xit"));
    m_offOnExit->setAccessibleName(QStringLiteral("Switch the output off before the port closes"));
    m_offOnExit->setObjectName(QString::fromStdString(ascii(kOffOnExitKey)));
    m_offOnExit->setChecked(envelope.outputOffOnExit);
    form->addRow(m_offOnExit);
    // The fields were created without a parent; adding the form to the dialog's layout makes the
    // dialog their owner.
    layout->addLayout(form);

    m_message = new QLabel;
    // Messages quote what the operator typed, so text that looks like markup must appear as it was
    // typed.
    m_message->setTextFormat(Qt::PlainText);
    m_message->setWordWrap(true);
    m_message->setAccessibleName(QStringLiteral("Limits message"));
    layout->addWidget(m_message);
    if (!envelope.unreadable.empty())
        say(QStringLiteral("The file's limits cannot be read, so every setpoint is refused: ") +
            QString::fromStdString(envelope.unreadable));

    m_buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    layout->addWidget(m_buttons);
    connect(m_buttons, &QDialogButtonBox::accepted, this, &LimitsDialog::accept);
    connect(m_buttons, &QDialogButtonBox::rejected, this, &LimitsDialog::reject);

    // Has to come last, because setReadOnly uses the fields, the check box, the buttons and the
    // message label.
    if (!writable)
        setReadOnly(QString::fromStdString(envelope.source) +
                    QStringLiteral(" cannot be written (it is read-only or not yours): the "
                                   "limits are shown, not changed."));
}

QString LimitsDialog::message() const {
    return m_message->text();
}

void LimitsDialog::say(const QString& text) {
    m_message->setText(text);
}

// Nothing here switches back to editing. The edits stay enabled so that their text can still be
// selected and copied; a check box has no read-only state and is disabled instead.
void LimitsDialog::setReadOnly(const QString& reason) {
    m_readOnly = true;
    for (QLineEdit* edit : m_fields)
        edit->setReadOnly(true);
    m_offOnExit->setEnabled(false);
    // Replaces OK and Cancel. Close has the reject role, so the box's existing rejected connection
    // still closes the dialog.
    m_buttons->setStandardButtons(QDialogButtonBox::Close);
    say(reason);
}

// Returns nothing at the first field that fails, after showing the reason and focusing that field;
// m_envelope is left untouched.
std::optional<Envelope> LimitsDialog::fromFields() {
    // Starting from the old envelope carries over what has no field, such as the source.
    Envelope result = m_envelope;
    result.unreadable.clear();
    std::array<std::optional<double>, kNumberFields> values{};
    for (std::size_t i = 0; i < kFields.size(); ++i) {
        const FieldDef& def = kFields[i];
        const std::string text = m_fields[i]->text().trimmed().toStdString();
        if (text.empty())
            continue;
        const std::optional<double> value = finiteNumber(text, std::chars_format::fixed);
        if (!value || *value < 0.0) {
            // Both arguments go into one arg call, so a "%1" typed by the operator is not taken
            // for a placeholder.
            say(QStringLiteral("%1: \"%2\" is not a value (digits and a decimal point).")
                    .arg(QString::fromStdString(ascii(def.key)), m_fields[i]->text()));
            m_fields[i]->setFocus();
            return std::nullopt;
        }
        // As the file will hold it: the field's decimals.
        values[i] = finiteNumber(fixedText(*value, def.decimals), std::chars_format::fixed);
    }
    for (Setpoint setpoint : kAllSetpoints) {
        const auto index = static_cast<std::size_t>(setpoint);
        auto& limit = result.highest[index];
        // Cleared first, so that emptying a field removes the old limit.
        limit.reset();
        if (!values[index])
            continue;
        // Compared in single precision, like the supply's limit. If that were 6.1f, about
        // 6.0999999, a typed 6.1 kept as a double would count as above it and be refused.
        const float value = toSingle(*values[index]);
        const float supplys = setpointFacts(setpoint).limit;
        if (value > supplys) {
            say(QStringLiteral("%1: %2 is above what the supply takes (%3).")
                    .arg(QString::fromStdString(ascii(kFields[index].key)),
                         QString::fromStdString(limitText(setpoint, value)),
                         QString::fromStdString(limitText(setpoint, supplys))));
            m_fields[index]->setFocus();
            return std::nullopt;
        }
        limit = value;
    }
    result.powerWatts = values[4];
    // Empty and 0 both end as 0.0, no ramp. The same holds for the on-time, where a typed 0.4
    // already became 0 through its zero decimals.
    result.rampVoltsPerSecond = values[5].value_or(0.0);
    result.onTimeSeconds = values[6].value_or(0.0);
    result.outputOffOnExit = m_offOnExit->isChecked();
    return result;
}

void LimitsDialog::accept() {
    // Calling accept on a read-only dialog must not write, so it ends as a cancel.
    if (m_readOnly) {
        reject();
        return;
    }
    const std::optional<Envelope> envelope = fromFields();
    if (!envelope)
        return;
    if (!m_write(*envelope)) {
        setReadOnly(QStringLiteral("The limits could not be written to ") +
                    QString::fromStdString(envelope->source) +
                    QStringLiteral("; the limits in force are unchanged."));
        return;
    }
    // Taken over only after the write succeeded, so m_envelope never holds limits that were not
    // written.
    m_envelope = *envelope;
    QDialog::accept();
}
