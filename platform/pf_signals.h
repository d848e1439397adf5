#pragma once
// The signals a running program answers: SIGTERM, SIGHUP and SIGINT ask it
// to close as its window's close button would (SIGHUP and SIGINT only where
// whoever started it did not set them to be ignored: nohup, a background
// job), SIGUSR1 asks for a frame dump. The
// handlers only set flags; the window's loop takes them at its next pass.

// Installs the handlers (the previous ones are kept for PfSignals_Restore)
// and clears both flags. With wake given, a thread of its own calls it
// (outside the handler, so it may lock and post) soon after each signal,
// so a loop waiting for input sees the flags at once.
void PfSignals_Install(void (*wake)() = nullptr);
// Puts the previous handlers back.
void PfSignals_Restore();
// True once after a SIGTERM, SIGHUP or SIGINT arrived.
bool PfSignals_TakeQuit();
// Whether one arrived that PfSignals_TakeQuit has not taken yet; takes
// nothing. Long work on any thread asks it to end early.
bool PfSignals_QuitPending();
// True once after a SIGUSR1 arrived.
bool PfSignals_TakeDump();

// A command-line run that writes a file ends on SIGTERM, SIGHUP or SIGINT as a
// person means it: the first asks the run to finish what it has written so
// far (its loops look at PfSignals_StopSignal), a second removes the
// unfinished files named below and ends the process at once. A signal the
// caller had set to be ignored (SIGINT of a background job, SIGHUP under
// nohup) stays ignored.
void PfSignals_InstallStop();
// 0, or the first SIGTERM, SIGHUP or SIGINT that arrived since PfSignals_InstallStop.
int PfSignals_StopSignal();
// Slots of unfinished files (temporary files of an output being written).
constexpr int kPfSignalsUnfinishedSlots = 2;
// Names the file a second signal removes in slot (0 or 1); null or empty
// clears the slot. The path is copied into a buffer the handler owns, so it
// needs no allocation; a path too long for it is not kept.
void PfSignals_SetUnfinished(int slot, const char* path);
// Ends the process by sig as its default action would, once the run has
// finished (the caller's parent learns it was ended by that signal).
[[noreturn]] void PfSignals_EndBy(int sig);
