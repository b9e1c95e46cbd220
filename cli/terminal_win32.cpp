/*
 * Tells whether standard error is a terminal through the C runtime's _isatty().
 */
#include "terminal.h"

#include <cstdio>
#include <io.h>

bool standardErrorIsTerminal() {
    return ::_isatty(::_fileno(stderr)) != 0;
}
