// The user-interface thread's waits for a writers' turn (file_turn.h): a
// bookmark, an annotation, the local settings or the settings file stored
// while another window or copy of the reader saves the same file.
//
// One wait hook serves every store of the thread, set once at program start
// (TurnWait_Install). While a wait lasts the windows go on painting and
// laying out: the hook lets the toolkit's events run between the engine's
// looks at the turn. Before the wait is shown, user input stays in the
// window system's queue; a wait longer than kTurnWaitShowAfterMs shows the
// modal "Waiting to Save..." dialog over the active window, naming the file
// and saying that another window or copy of the reader is saving it. Cancel
// or Escape ends the wait at once (the store then answers kFileSysCancelled
// and says that its change was not stored).
//
// While it waits, no other change starts: the engine's views draw nothing
// new (their layout and drawing catch up when it ends), commands and the
// closing of windows are run once it is over (TurnWait_AfterWait), and keys
// typed meanwhile, except the dialog's Escape, are held and handed to the
// widget they were for once it is over, in order.
#pragma once

#include <cstdint>
#include <functional>

class ProgressDialog;

// How long a wait goes unshown, in milliseconds.
constexpr std::uint32_t kTurnWaitShowAfterMs = 300;

// Sets the calling thread's wait hook (the user-interface thread's, once;
// again does nothing).
void TurnWait_Install();
// Whether the thread waits for a turn now.
bool TurnWait_Active();
// Runs action once the wait is over, after what waited returned to the event
// loop; at once when no wait is on.
void TurnWait_AfterWait(std::function<void()> action);
// The dialog of the wait on show; null when none is.
ProgressDialog* TurnWait_Dialog();
