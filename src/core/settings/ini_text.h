#pragma once

#include "core/text/code_page.h"

#include <optional>

// The settings file's text, apart from reading and writing the file: finding a key's value and
// putting KEY=value in place, as the platform's profile functions do. Section and key names
// match without regard to ASCII case; a key is looked for in the first section of its name only.
// The file's own line ends are kept, and new lines take those of its first line (CR LF when it
// has none).

// The value of KEY in SECTION as a profile read gives it: blanks around it trimmed, one pair of
// matching quotes taken off, nothing after a CR; none when the section or the key is missing.
std::optional<Bytes> iniValue(const Bytes& content, const Bytes& section, const Bytes& key);

// The content with KEY=value put in place: the key's line replaced, or a line added after the
// section's last filled line, or the section added at the end.
Bytes iniWithKey(const Bytes& content, const Bytes& section, const Bytes& key, const Bytes& value);

// A value read as a whole number, as a profile read gives it: blanks, a sign, then digits up to
// the first other character; saturated at INT_MAX (and its negative); the default when empty.
int iniInt(const Bytes& value, int defaultValue);
