#pragma once

// Clipboard change notification for one owner window.
//
// The component is written against a clipboard viewer chain: windows join
// it, each passes change and leave notifications on to the window behind
// it, and a window leaving links its predecessor to its successor. The
// chain itself sits behind TClipboardViewerChain; the Qt backend has no
// chain of its own and learns changes from QClipboard::dataChanged.

#include <QEvent>
#include <QObject>
#include <QtGlobal>

#include <functional>

class QWidget;

using TMsgId = quint32;
using TWParam = quintptr;
using TLParam = qintptr;
using TLResult = qintptr;
// A window of the chain; 0 is no window.
using TWindowHandle = quintptr;

// Message numbers of the viewer chain (the window system's own values, so a
// native backend can pass them through unchanged).
#ifndef WM_DESTROY
inline constexpr TMsgId WM_DESTROY = 0x0002;
#endif
#ifndef WM_DRAWCLIPBOARD
inline constexpr TMsgId WM_DRAWCLIPBOARD = 0x0308;
#endif
#ifndef WM_CHANGECBCHAIN
// wParam: the window that leaves; lParam: the window that followed it.
inline constexpr TMsgId WM_CHANGECBCHAIN = 0x030D;
#endif

struct TMessage {
    TMsgId Msg = 0;
    TWParam WParam = 0;
    TLParam LParam = 0;
    TLResult Result = 0;
};

// A window's message handler.
using TWndMethod = std::function<void(TMessage& Message)>;
using TClipboardEvent = std::function<void(QObject* Sender)>;

// The clipboard viewer chain as the component uses it.
class TClipboardViewerChain {
public:
    virtual ~TClipboardViewerChain();
    // Puts `window` at the head of the chain; returns the window that was at
    // the head before (0 when the chain was empty).
    virtual TWindowHandle SetClipboardViewer(TWindowHandle window) = 0;
    // Takes `window` out of the chain and links its predecessor to `next`.
    virtual bool ChangeClipboardChain(TWindowHandle window, TWindowHandle next) = 0;
    // Delivers a message to `window` and returns once it has been handled.
    virtual TLResult SendMessageA(TWindowHandle window, TMsgId msg, TWParam wParam,
                                  TLParam lParam) = 0;
};

// The chain backed by the application's QClipboard: every registered window
// gets WM_DRAWCLIPBOARD on each change, and no window has one behind it.
// Created on first use, owned by the application object.
[[nodiscard]] TClipboardViewerChain& QtClipboardChain();

// Widgets as windows of the chain. Each widget has a handle and a message
// handler that can be replaced; the handler it starts with hands the message
// to the widget itself as a TWindowMessageEvent, so a widget handles window
// messages in its event(). Destroying a widget hands WM_DESTROY to its
// handler as the last message, before the widget's children are freed.
[[nodiscard]] TWindowHandle WindowHandle(QWidget* window);
// nullptr for a handle whose widget no longer exists.
[[nodiscard]] QWidget* FindWindowByHandle(TWindowHandle handle);
[[nodiscard]] TWndMethod GetWindowProc(QWidget* window);
void SetWindowProc(QWidget* window, TWndMethod proc);
// Runs the window's current handler on the message and returns its result.
// Errors raised by the handler reach the caller.
TLResult SendWindowMessage(QWidget* window, TMsgId msg, TWParam wParam, TLParam lParam);

// A window message delivered to a widget; the widget may set the result.
class TWindowMessageEvent : public QEvent {
public:
    explicit TWindowMessageEvent(TMessage& message);
    [[nodiscard]] static QEvent::Type EventType();
    [[nodiscard]] TMessage& Message() const { return FMessage; }

private:
    TMessage& FMessage;
};

// Raises OnDrawClipBoard on every clipboard change while its owner window
// exists. Owned by (a QObject child of) its owner window.
class TClipBrdNotify : public QObject {
    Q_OBJECT

public:
    enum class TState { Inert, Active, Detached };

    // Joins the application clipboard's notifications for `AOwner`.
    explicit TClipBrdNotify(QWidget* AOwner);
    // Joins `chain` for `AOwner`; in the design state the component stays
    // inert and touches neither the owner nor the chain.
    TClipBrdNotify(QWidget* AOwner, TClipboardViewerChain& chain, bool ADesigning = false);
    // Leaves the chain and gives the owner its handler back if the owner
    // window still exists (the component freed on its own).
    ~TClipBrdNotify() override;

    // The owner window's message handler while the component is active.
    void HookWndProc(TMessage& Message);

    [[nodiscard]] TState State() const { return FState; }
    [[nodiscard]] TWindowHandle NextViewer() const { return FNextViewer; }

    // Raised with this component as sender on every clipboard change
    // notification; may be unset. Not raised during construction.
    TClipboardEvent OnDrawClipBoard;

private:
    void Detach();

    TClipboardViewerChain* FChain = nullptr;
    TWindowHandle FOwnerHandle = 0;
    TWndMethod FOldWndProc;
    TWindowHandle FNextViewer = 0;
    TState FState = TState::Inert;
};
