/*
 * Tells whether standard error is a terminal by asking POSIX isatty().
 */
#include "terminal.h"

#include <cstdio>
#include <unistd.h>

bool standardErrorIsTerminal() {
    return ::isatty(STDERR_FILENO) == 1;
}
