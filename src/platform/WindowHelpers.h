#pragma once

class QWidget;

// Moves a top-level window so that its frame sits in the middle of the
// primary screen's available area. Call once the window's size is final
// (from its showEvent), so the frame's margins are known.
void CentreOnScreen(QWidget* window);

// Closes popups left open after a modal file dialog has ended. Return typed
// while the file name's completion list is open accepts the dialog but can
// leave that list as the active popup (Qt 6.4 on X11), which would swallow
// the next click on the window. Call right after the dialog's exec().
void CloseLeftoverPopups();
