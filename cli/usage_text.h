#pragma once

#include <string>

// The text of tavrin-cli --help, made from the option table and the commands' texts.
const std::string& usageText();
