#pragma once

#include "panels/control_ids.h"
#include "ui/layout/dialog_template.h"

#include <span>

// The main window: a tab with the terminal page on the left, the text command panel on the right.
const DialogTemplate& mainWindowLayout();

// Every control of the text command panel, in table order: hidden in Modbus mode, shown again
// in text-command mode. The tab, group box 1181 and the unnamed frame are not among them.
std::span<const int> commandPanelControlIds();
