#pragma once

#include "core/safety/envelope.h"

#include <QDialog>

#include <array>
#include <functional>

class QCheckBox;
class QDialogButtonBox;
class QLabel;
class QLineEdit;

// "Limits...": the operator's envelope, shown and edited. Each setpoint's limit has the
// setpoint's unit and decimals; an empty field sets no limit beyond the supply's own (for RAMP and
// ONTIME: 0, at once and never). OK checks every field and hands the envelope to `write`; while
// something is wrong the dialog stays open and says what.
//
// A settings file this user cannot write (an administrator made it read-only to lock the bench)
// is found by trying a write that changes nothing; the dialog then shows the envelope read-only,
// with the reason, and has only a Close button.
class LimitsDialog : public QDialog {
    Q_OBJECT
public:
    // Writes the envelope; false when the file could not be written.
    using Write = std::function<bool(const Envelope&)>;

    LimitsDialog(const Envelope& envelope, bool writable, Write write, QWidget* parent = nullptr);

    bool readOnly() const { return m_readOnly; }
    // What OK wrote.
    const Envelope& envelope() const { return m_envelope; }
    // The line under the fields: the read-only reason, or what is wrong with a field.
    QString message() const;

    // The fields, in the order of the keys: VOLTAGE, CURRENT, OVP, OCP, POWER, RAMP, ONTIME.
    static constexpr int kNumberFields = 7;
    QLineEdit* field(int index) const { return m_fields[static_cast<std::size_t>(index)]; }
    QCheckBox* offOnExit() const { return m_offOnExit; }

    void accept() override;

private:
    void setReadOnly(const QString& reason);
    // The envelope the fields describe, or nothing with the message saying what is wrong.
    std::optional<Envelope> fromFields();
    void say(const QString& text);

    Envelope m_envelope;
    Write m_write;
    bool m_readOnly = false;
    std::array<QLineEdit*, kNumberFields> m_fields{};
    QCheckBox* m_offOnExit = nullptr;
    QLabel* m_message = nullptr;
    QDialogButtonBox* m_buttons = nullptr;
};
