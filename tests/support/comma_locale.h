#pragma once

// Switches the process to a locale with a decimal comma: an installed one, or one built for the
// test into a scratch folder (glibc reads LOCPATH at every setlocale). Returns its name, or
// nullptr when none can be had. The caller puts the old locale back (and unsets LOCPATH).
const char* useCommaLocale();
