/*
 * Hooks the owner widget's message handler to report clipboard changes; the owner frees the
 * watcher.
 */
#include "uMainClipboard.h"

#include "ClipBrdUtil.h"

#include <utility>

TClipBrdNotify* CreateClipboardWatcher(QWidget* owner,
                                       std::function<void(QObject*)> onDrawClipBoard) {
    auto* watcher = new TClipBrdNotify(owner);
    watcher->setObjectName(QStringLiteral("clpNotify"));
    // Bound only after the constructor has joined the chain, so a notification during joining
    // finds no handler.
    watcher->OnDrawClipBoard = std::move(onDrawClipBoard);
    return watcher;
}
