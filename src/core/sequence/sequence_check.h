#pragma once

#include "core/safety/envelope.h"
#include "core/sequence/step_file.h"

#include <optional>

// The whole file judged before anything is sent: every setpoint within the supply's own limits
// and the operator's envelope, and no ramp steeper than the envelope's RAMP where the voltage it
// starts from is known (the step before it in the file). The first refusal, naming its line and
// column; nothing when the file may run.
std::optional<StepFileError> checkSequence(const StepFile& file, const Envelope& envelope);
