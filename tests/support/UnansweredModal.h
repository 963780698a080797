#pragma once

// Every Qt Test program links UnansweredModal.cpp (zorvane_add_qtest): a
// modal window that nobody answers would otherwise hang its test until
// CTest's time-out without a word. It is closed and the running test fails
// with the window's caption and text once the window has been up this long:
inline constexpr int kUnansweredModalMs = 3000; // no ModalHelper has an answer queued
// A helper has answers queued but takes none for this window (it expects a
// file dialog and a message box came): it would wait for ever.
inline constexpr int kMismatchedModalMs = 10000;
// A window a helper's ExpectModal() action is working on is never closed.
