#pragma once
// The signals a running program answers: SIGTERM and SIGINT ask it to close
// as its window's close button would, SIGUSR1 asks for a frame dump. The
// handlers only set flags; the window's loop takes them at its next pass.

// Installs the handlers (the previous ones are kept for PfSignals_Restore)
// and clears both flags.
void PfSignals_Install();
// Puts the previous handlers back.
void PfSignals_Restore();
// True once after a SIGTERM or SIGINT arrived.
bool PfSignals_TakeQuit();
// True once after a SIGUSR1 arrived.
bool PfSignals_TakeDump();
