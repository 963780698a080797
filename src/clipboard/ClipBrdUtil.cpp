#include "ClipBrdUtil.h"

#include "ErrorGuard.h"

#include <QClipboard>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QHash>
#include <QList>
#include <QPointer>
#include <QWidget>

#include <utility>

TClipboardViewerChain::~TClipboardViewerChain() = default;

// ---------------------------------------------------------------------------
// Widgets as windows

namespace {

struct TWindowEntry {
    TWindowHandle Handle = 0;
    TWndMethod Proc;
};

// Handles are numbered rather than taken from addresses, so a handle kept
// after its widget is gone never names a newer widget.
struct TWindowRegistry {
    QHash<QWidget*, TWindowEntry> ByWidget;
    QHash<TWindowHandle, QWidget*> ByHandle;
    TWindowHandle LastHandle = 0;
};

TWindowRegistry& Registry() {
    static TWindowRegistry registry;
    return registry;
}

// The handler a window starts with: the message goes to the widget itself.
// Nothing is delivered once the widget has begun to be destroyed.
TWndMethod DefaultWindowProc(TWindowHandle handle) {
    return [handle](TMessage& message) {
        QWidget* target = FindWindowByHandle(handle);
        if (target == nullptr)
            return;
        TWindowMessageEvent event(message);
        QCoreApplication::sendEvent(target, &event);
    };
}

// QWidget announces its destruction before it frees its children, so a
// component owned by the window is still there to see WM_DESTROY, as the
// last message that window's handler gets.
void WindowDestroyed(TWindowHandle handle) {
    TWindowRegistry& registry = Registry();
    QWidget* window = registry.ByHandle.take(handle);
    const TWndMethod proc = registry.ByWidget.take(window).Proc;
    if (!proc)
        return;
    TMessage message{WM_DESTROY, 0, 0, 0};
    Guard([&] { proc(message); });
}

TWindowEntry& EntryOf(QWidget* window) {
    Q_ASSERT(window != nullptr);
    TWindowRegistry& registry = Registry();
    auto it = registry.ByWidget.find(window);
    if (it != registry.ByWidget.end())
        return it.value();
    const TWindowHandle handle = ++registry.LastHandle;
    registry.ByHandle.insert(handle, window);
    QObject::connect(window, &QObject::destroyed, [handle] { WindowDestroyed(handle); });
    return registry.ByWidget.insert(window, TWindowEntry{handle, DefaultWindowProc(handle)})
        .value();
}

// Puts a handler back only while the window is still registered: a window
// that is already gone needs none.
void RestoreWindowProc(TWindowHandle handle, TWndMethod proc) {
    if (QWidget* window = FindWindowByHandle(handle))
        SetWindowProc(window, std::move(proc));
}

} // namespace

TWindowHandle WindowHandle(QWidget* window) {
    return EntryOf(window).Handle;
}

QWidget* FindWindowByHandle(TWindowHandle handle) {
    return Registry().ByHandle.value(handle, nullptr);
}

TWndMethod GetWindowProc(QWidget* window) {
    return EntryOf(window).Proc;
}

void SetWindowProc(QWidget* window, TWndMethod proc) {
    EntryOf(window).Proc = std::move(proc);
}

TLResult SendWindowMessage(QWidget* window, TMsgId msg, TWParam wParam, TLParam lParam) {
    // A copy: the handler may replace itself while it runs.
    TWndMethod proc = EntryOf(window).Proc;
    TMessage message{msg, wParam, lParam, 0};
    if (proc)
        proc(message);
    return message.Result;
}

TWindowMessageEvent::TWindowMessageEvent(TMessage& message)
    : QEvent(EventType()), FMessage(message) {}

QEvent::Type TWindowMessageEvent::EventType() {
    static const QEvent::Type type = static_cast<QEvent::Type>(QEvent::registerEventType());
    return type;
}

// ---------------------------------------------------------------------------
// The Qt backend

namespace {

class TQtClipboardChain final : public QObject, public TClipboardViewerChain {
public:
    explicit TQtClipboardChain(QObject* parent) : QObject(parent) {
        connect(QGuiApplication::clipboard(), &QClipboard::dataChanged, this,
                &TQtClipboardChain::ClipboardChanged);
    }

    TWindowHandle SetClipboardViewer(TWindowHandle window) override {
        if (!FViewers.contains(window))
            FViewers.prepend(window);
        return 0;
    }

    bool ChangeClipboardChain(TWindowHandle window, TWindowHandle) override {
        return FViewers.removeAll(window) > 0;
    }

    TLResult SendMessageA(TWindowHandle window, TMsgId msg, TWParam wParam,
                          TLParam lParam) override {
        QWidget* target = FindWindowByHandle(window);
        return target == nullptr ? 0 : SendWindowMessage(target, msg, wParam, lParam);
    }

private:
    void ClipboardChanged() {
        // A handler may open a nested event loop or let windows join and
        // leave; every window registered at the change is told once.
        const QList<TWindowHandle> viewers = FViewers;
        for (TWindowHandle viewer : viewers) {
            if (!FViewers.contains(viewer))
                continue;
            Guard([&] { SendMessageA(viewer, WM_DRAWCLIPBOARD, 0, 0); });
        }
    }

    QList<TWindowHandle> FViewers;
};

} // namespace

TClipboardViewerChain& QtClipboardChain() {
    static QPointer<TQtClipboardChain> chain;
    if (chain.isNull())
        chain = new TQtClipboardChain(QCoreApplication::instance());
    return *chain;
}

// ---------------------------------------------------------------------------
// TClipBrdNotify

TClipBrdNotify::TClipBrdNotify(QWidget* AOwner) : TClipBrdNotify(AOwner, QtClipboardChain()) {}

TClipBrdNotify::TClipBrdNotify(QWidget* AOwner, TClipboardViewerChain& chain, bool ADesigning)
    : QObject(AOwner), FChain(&chain) {
    if (!ADesigning) {
        FOldWndProc = GetWindowProc(AOwner);
        // Guarded: should the component ever be gone while a copy of this
        // handler is still running, the message is dropped, not misdelivered.
        SetWindowProc(AOwner, [self = QPointer<TClipBrdNotify>(this)](TMessage& Message) {
            if (!self.isNull())
                self->HookWndProc(Message);
        });
        FOwnerHandle = WindowHandle(AOwner);
        // Active before joining: joining may already deliver a change
        // notification, which must reach the owner's handler.
        FState = TState::Active;
        FNextViewer = chain.SetClipboardViewer(FOwnerHandle);
    }
}

TClipBrdNotify::~TClipBrdNotify() {
    // Freed before its owner's window is gone: leave the chain now, so the
    // owner's handler never leads here and the chain stays linked.
    if (FState == TState::Active)
        Detach();
}

void TClipBrdNotify::Detach() {
    FState = TState::Detached;
    RestoreWindowProc(FOwnerHandle, FOldWndProc);
    FChain->ChangeClipboardChain(FOwnerHandle, FNextViewer);
}

void TClipBrdNotify::HookWndProc(TMessage& Message) {
    // Copies: the event handler or a viewer may free this component (by
    // closing its window) while the message is still being handled.
    const TWndMethod oldWndProc = FOldWndProc;
    TClipboardViewerChain* const chain = FChain;
    const QPointer<TClipBrdNotify> self(this);
    if (FState != TState::Active) {
        if (oldWndProc)
            oldWndProc(Message);
        return;
    }

    switch (Message.Msg) {
    case WM_DRAWCLIPBOARD: {
        const TWindowHandle nextBefore = FNextViewer;
        // The viewer behind as it is now, or as it was if this component is gone.
        const auto passOn = [&] {
            const TWindowHandle next = self.isNull() ? nextBefore : FNextViewer;
            if (next != 0)
                chain->SendMessageA(next, WM_DRAWCLIPBOARD, Message.WParam, Message.LParam);
        };
        try {
            // A copy: the handler may rebind the event while it runs.
            const TClipboardEvent handler = OnDrawClipBoard;
            if (handler)
                handler(this);
        } catch (...) {
            // The viewers behind this window still learn of the change; the
            // error goes to the caller and the owner's handler is skipped for
            // this message.
            passOn();
            throw;
        }
        passOn();
        break;
    }
    case WM_CHANGECBCHAIN:
        if (Message.WParam == FNextViewer)
            FNextViewer = static_cast<TWindowHandle>(Message.LParam);
        else if (FNextViewer != 0)
            chain->SendMessageA(FNextViewer, WM_CHANGECBCHAIN, Message.WParam, Message.LParam);
        break;
    case WM_DESTROY:
        Detach();
        break;
    default:
        break;
    }
    if (oldWndProc)
        oldWndProc(Message);
}
