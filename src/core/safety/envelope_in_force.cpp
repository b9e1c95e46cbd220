/*
 * Parses the settings file on each call and drops the problem list; the unreadable text stays in
 * the envelope.
 */
#include "core/safety/envelope_in_force.h"

#include "core/settings/ini_file.h"
#include "core/settings/settings.h"

Envelope envelopeInForce() {
    return readEnvelope(IniFile(kSettingsPath)).envelope;
}
