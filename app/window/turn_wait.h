// The user-interface thread's waits for a writers' turn (file_turn.h): a
// bookmark, an annotation, the local settings or the settings file stored
// while another window or copy of the reader saves the same file.
//
// One wait hook serves every store of the thread, set once at program start
// (TurnWait_Install). While a wait lasts the windows go on painting and
// laying out: the hook lets the toolkit's events run between the engine's
// looks at the turn. A wait longer than kTurnWaitShowAfterMs shows the
// "Waiting to Save..." dialog over the active window, naming the file and
// saying that another window or copy of the reader is saving it. The dialog
// acts as a modal dialog: keys typed into it act on it (Space or Return
// press its focused button, Tab moves the focus, Escape cancels); Cancel,
// however pressed, ends the wait at once (the store then answers
// kFileSysCancelled and says that its change was not stored).
//
// While it waits, no other change starts: the engine's views draw nothing
// new (their layout and drawing catch up when it ends), and nothing the user
// does is lost or done twice. Keys typed elsewhere (before the dialog shows,
// into another window, or into the dialog where it takes none of them),
// commands chosen (TurnWait_AfterWait) and windows closed, also from the
// window manager's title bar, are held and handed on in order once the wait
// is over. Escape typed anywhere while the dialog shows is its Cancel. A
// mouse press outside the dialog is refused, visibly: the dialog comes up at
// once (or is raised) with a beep. The modality is the wait's own, not the
// toolkit's, since the toolkit drops a window manager's close request to a
// window that its modal dialog blocks.
#pragma once

#include <cstdint>
#include <functional>

class ProgressDialog;

// How long a wait goes unshown, in milliseconds.
constexpr std::uint32_t kTurnWaitShowAfterMs = 300;

// Sets the calling thread's wait hook (the user-interface thread's); a second
// call in the same process does nothing.
void TurnWait_Install();
// The wait hook that TurnWait_Install sets (tests wrap it to feed it a clock
// of their own).
bool TurnWait_Hook(void* context, const char16_t* path, std::uint32_t waitedMs);
// Whether the thread waits for a turn now.
bool TurnWait_Active();
// Runs action once the wait is over, after what waited returned to the event
// loop; at once when no wait is on.
void TurnWait_AfterWait(std::function<void()> action);
// The dialog of the wait on show; null when none is.
ProgressDialog* TurnWait_Dialog();
