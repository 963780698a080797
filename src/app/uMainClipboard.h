// The main window's clipboard watcher, created in a unit of its own: the
// clipboard and the graphic-object headers both declare a TNotifyEvent of
// their own and cannot share one translation unit.
#pragma once

#include <functional>

class QObject;
class QWidget;
class TClipBrdNotify;

// Creates the watcher as a child of `owner` and binds its change event.
[[nodiscard]] TClipBrdNotify* CreateClipboardWatcher(QWidget* owner,
                                                     std::function<void(QObject*)> onDrawClipBoard);
