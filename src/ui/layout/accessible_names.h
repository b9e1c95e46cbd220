#pragma once

// Built controls are named for screen readers after the caption that labels them on screen
// (the label of their table row). Qt's own drop-down list reports its selected item as its name
// on Unix desktops, so a list labelled by a button or a check box would be announced by its value
// alone; this installs, once per program, the accessible face that names a built list by its
// label and reports its selected item as its value. buildDialog calls it.
void installAccessibleNames();
