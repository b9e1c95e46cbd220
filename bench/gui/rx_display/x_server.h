#pragma once

#include <string>
#include <sys/types.h>

struct _XDisplay;

// What the benchmarks that run the real program on an X display share.

// Starts a private Xvfb on a free display; returns its pid and sets name to ":N", or -1. It gets
// SIGTERM when the benchmark ends.
pid_t startXvfb(std::string& name);

// A window's _NET_WM_NAME; empty when it has none or is gone.
std::string windowTitle(_XDisplay* display, unsigned long window);
