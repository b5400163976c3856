// The ceiling of every wait in the front end's tests for something that must
// come (a window, a worker at its gate, a repaint): it only ends a hang, so
// that a fault fails its test instead of stopping the run, and never decides
// a pass. Generous for a machine busy on every core with the sanitizers on.
#pragma once

constexpr int kHangCeilingMs = 120000;
