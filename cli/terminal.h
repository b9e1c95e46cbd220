#pragma once

// Whether standard error is a terminal (a person watches it), so that progress may be shown on it.
bool standardErrorIsTerminal();
