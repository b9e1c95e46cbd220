#pragma once

#include "core/safety/envelope.h"

#include <functional>

// The envelope the program and tavrin-cli obey at this moment: read afresh from the settings file
// each time, so that an edit of the file counts from the next action on.
Envelope envelopeInForce();

// Where a part that acts on the envelope takes it from, asked at each action.
using EnvelopeSource = std::function<Envelope()>;
