#pragma once

#include "core/safety/envelope.h"

// The envelope the program and tavrin-cli obey at this moment: read afresh from the settings file
// each time, so that an edit of the file counts from the next action on.
Envelope envelopeInForce();
