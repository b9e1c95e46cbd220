#pragma once

// The text of tavrin-cli --help.
const char* usageText();
