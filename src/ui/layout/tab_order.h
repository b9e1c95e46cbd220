#pragma once

class QWidget;

// Puts the controls of a built dialog into the focus chain in the order they are read on screen:
// line by line from the top, left to right within a line, and a frame's contents as one block
// where the frame lies (frames within frames alike). A tab's pages follow its tab; a page or
// panel built into the dialog by code is a block where it lies, after the controls of a frame it
// covers exactly; a tab's page laid out by code keeps its own order. Hidden and disabled controls
// keep their places and are passed over while they are so. buildDialog applies it to the dialog it
// builds; a window that builds pages or panels into itself afterwards applies it again once they
// are in place.
void applyTabOrder(QWidget* dialog);
