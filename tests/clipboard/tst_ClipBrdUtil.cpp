/*
 * Tests the clipboard notification component, first in a simulated chain of viewers and then on
 * the application's own clipboard. The chain, the other viewers, the owner window and the test
 * handlers write to one shared string log, so a test can compare the exact order of calls,
 * messages and events. Most chain tests build a scene, which links the viewers and empties the
 * log, then trigger a change, a departure or a single message and compare the log, the next viewer
 * and the chain's head. A window's name has to be registered before its first message, or the log
 * shows a bare number. The later tests change the clipboard through Qt and wait for the event.
 */
#include "ClipBrdUtil.h"

#include "AppError.h"
#include "ApplicationTitle.h"
#include "ErrorGuard.h"
#include "MessageBoxes.h"
#include "ModalHelper.h"

#include <QApplication>
#include <QClipboard>
#include <QImage>
#include <QMimeData>
#include <QPointer>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <QWidget>

#include <algorithm>
#include <map>
#include <memory>
#include <vector>

namespace {

// Messages the component does not handle.
constexpr TMsgId kWmPaint = 0x000F;
constexpr TMsgId kWmUser = 0x0400;

// Messages without a name here come out as hexadecimal padded to four digits, so 0x0400 reads
// "0x0400" and 0x000F reads "0x000f".
QString MsgName(TMsgId msg) {
    switch (msg) {
    case WM_DESTROY:
        return QStringLiteral("WM_DESTROY");
    case WM_DRAWCLIPBOARD:
        return QStringLiteral("WM_DRAWCLIPBOARD");
    case WM_CHANGECBCHAIN:
        return QStringLiteral("WM_CHANGECBCHAIN");
    default:
        return QStringLiteral("0x%1").arg(msg, 4, 16, QLatin1Char('0'));
    }
}

// Handles appear in the logs under the names the tests gave their windows.
struct TNames {
    // Entries stay after their window is gone, so a message that names a viewer which has just
    // left still logs that viewer's name.
    std::map<TWindowHandle, QString> ByHandle;
    // Zero stands for "no window" and prints as "0". A handle without a registered name prints as
    // its decimal number, which is how a made-up handle such as 77 shows up in an expected log.
    QString operator()(TWindowHandle handle) const {
        if (handle == 0)
            return QStringLiteral("0");
        auto it = ByHandle.find(handle);
        return it != ByHandle.end() ? it->second : QString::number(handle);
    }
};

// Only a chain change carries window handles in both parameters, so only there are they turned
// into names, as in "WM_CHANGECBCHAIN(A,B)". Other messages print their raw numbers, as in
// "WM_DRAWCLIPBOARD(5,6)".
QString Describe(const TNames& names, TMsgId msg, TWParam wParam, TLParam lParam) {
    if (msg == WM_CHANGECBCHAIN)
        return QStringLiteral("%1(%2,%3)")
            .arg(MsgName(msg), names(wParam), names(static_cast<TWindowHandle>(lParam)));
    return QStringLiteral("%1(%2,%3)").arg(MsgName(msg)).arg(wParam).arg(lParam);
}

// A viewer chain as the window system keeps it: the system knows only the
// head, a window that joins is told of the clipboard's state at once, a
// window that leaves is reported to the head. Calls made through the
// interface (the component's) are logged; the system's own deliveries and
// other viewers' calls are not.
class TSimulatedChain : public TClipboardViewerChain {
public:
    // Keeps references only, so the log and the names must outlive the chain.
    TSimulatedChain(QStringList& log, const TNames& names) : FLog(log), FNames(names) {}

    TWindowHandle SetClipboardViewer(TWindowHandle window) override {
        ++SetCalls;
        // Logged before joining, because joining delivers a message at once and its entry has to
        // follow this one.
        FLog << QStringLiteral("SetClipboardViewer(%1)").arg(FNames(window));
        return Join(window);
    }
    bool ChangeClipboardChain(TWindowHandle window, TWindowHandle next) override {
        ++ChangeCalls;
        FLog << QStringLiteral("ChangeClipboardChain(%1,%2)").arg(FNames(window), FNames(next));
        return Leave(window, next);
    }
    TLResult SendMessageA(TWindowHandle window, TMsgId msg, TWParam wParam,
                          TLParam lParam) override {
        // The entry is written before the delivery, so "SendMessageA(A,...)" stands ahead of the
        // "A got ..." that it causes.
        FLog << QStringLiteral("SendMessageA(%1,%2)")
                    .arg(FNames(window), Describe(FNames, msg, wParam, lParam));
        return Deliver(window, msg, wParam, lParam);
    }

    // The newcomer becomes the head and gets its first change message before this returns the
    // previous head. While handling that message it cannot know its next viewer yet and so has
    // nobody to forward to.
    TWindowHandle Join(TWindowHandle window) {
        const TWindowHandle previous = Head;
        Head = window;
        Deliver(window, WM_DRAWCLIPBOARD, 0, 0);
        return previous;
    }
    // A leaving head is simply replaced by its next viewer and nobody gets a message. Otherwise
    // the head is told and the chain relinks itself: in X -> owner -> A, when the owner leaves, X
    // gets WM_CHANGECBCHAIN(owner,A) and the head stays X. Whether the window was in the chain is
    // not checked; the result is false only for an empty chain.
    bool Leave(TWindowHandle window, TWindowHandle next) {
        if (Head == 0)
            return false;
        if (window == Head)
            Head = next;
        else
            Deliver(Head, WM_CHANGECBCHAIN, window, static_cast<TLParam>(next));
        return true;
    }
    // The clipboard's content changed: the head is told.
    void ClipboardChanged(TWParam wParam = 0, TLParam lParam = 0) {
        if (Head != 0)
            Deliver(Head, WM_DRAWCLIPBOARD, wParam, lParam);
    }
    // Static and without a log entry, so that other viewers can forward through it and their sends
    // are not mistaken for the component's. A handle whose window no longer exists yields 0
    // instead of a delivery.
    static TLResult Deliver(TWindowHandle window, TMsgId msg, TWParam wParam, TLParam lParam) {
        QWidget* target = FindWindowByHandle(window);
        return target == nullptr ? 0 : SendWindowMessage(target, msg, wParam, lParam);
    }

    // The window that joined last and is still in the chain, or 0 when the chain is empty.
    TWindowHandle Head = 0;
    // Both counters cover calls made through the interface only; viewers that use Join and Leave
    // directly do not raise them.
    int SetCalls = 0;
    int ChangeCalls = 0;

private:
    QStringList& FLog;
    const TNames& FNames;
};

// Another program's viewer that keeps to the chain's rules.
class TOtherViewer {
public:
    // The name and the window handler must be in place before the viewer joins, since joining
    // sends a message that is logged under that name. Next is still 0 during that message, so it
    // is not forwarded.
    TOtherViewer(QString name, TSimulatedChain& chain, QStringList& log, TNames& names)
        : Name(std::move(name)), FChain(chain), FLog(log), FNames(names),
          FWindow(std::make_unique<QWidget>()) {
        Handle = WindowHandle(FWindow.get());
        names.ByHandle[Handle] = Name;
        // The handler keeps a pointer to this object, so the viewer has to stay where it was
        // built; the scene holds its viewers through unique_ptr for that reason.
        SetWindowProc(FWindow.get(), [this](TMessage& m) { WndProc(m); });
        Next = chain.Join(Handle);
        FJoined = true;
    }
    // Runs while the window still exists, and does nothing more for a viewer that a test has
    // already made leave.
    ~TOtherViewer() {
        if (FJoined)
            Leave();
    }
    void Leave() {
        // Cleared first, so that the destructor does not report the departure a second time.
        FJoined = false;
        FChain.Leave(Handle, Next);
    }

    QString Name;
    TWindowHandle Handle = 0;
    // The viewer that was the head when this one joined, replaced when that one leaves; 0 marks
    // the end of the chain.
    TWindowHandle Next = 0;
    // Counts the message received on joining too, so a new viewer starts at 1 until the scene
    // resets it.
    int Changes = 0;

private:
    void WndProc(TMessage& m) {
        // Logged before forwarding, so the entries of several viewers appear in chain order.
        FLog << QStringLiteral("%1 got %2").arg(Name, Describe(FNames, m.Msg, m.WParam, m.LParam));
        if (m.Msg == WM_DRAWCLIPBOARD) {
            ++Changes;
            if (Next != 0)
                TSimulatedChain::Deliver(Next, m.Msg, m.WParam, m.LParam);
        } else if (m.Msg == WM_CHANGECBCHAIN) {
            // The viewer right in front of the leaver takes over the leaver's next and stops the
            // message; others pass it on. In A -> B -> C, when C leaves, the message is (C,0): A's
            // next is B, so A forwards it, and B sets its next to 0.
            if (m.WParam == Next)
                Next = static_cast<TWindowHandle>(m.LParam);
            else if (Next != 0)
                TSimulatedChain::Deliver(Next, m.Msg, m.WParam, m.LParam);
        }
    }

    TSimulatedChain& FChain;
    QStringList& FLog;
    TNames& FNames;
    std::unique_ptr<QWidget> FWindow;
    bool FJoined = false;
};

// The owner window: its own handler records the window messages it gets,
// with the result field as it arrived, and may set a result.
class TOwnerWindow : public QWidget {
public:
    TOwnerWindow(QStringList& log, const TNames& names) : FLog(log), FNames(names) {}

    // Zero leaves the message's result field untouched.
    TLResult ResultToSet = 0;
    QList<TMessage> Received; // as they arrived

protected:
    bool event(QEvent* e) override {
        if (e->type() == TWindowMessageEvent::EventType()) {
            TMessage& m = static_cast<TWindowMessageEvent*>(e)->Message();
            // Copied before the result is set, so a test can see whether the field was already
            // filled when the message arrived.
            Received << m;
            FLog << QStringLiteral("owner got %1").arg(Describe(FNames, m.Msg, m.WParam, m.LParam));
            if (ResultToSet != 0)
                m.Result = ResultToSet;
            // The message ends here and is not handed on to QWidget.
            return true;
        }
        return QWidget::event(e);
    }

private:
    QStringList& FLog;
    const TNames& FNames;
};

// The component's owner in a chain: `behind` viewers joined before it
// (owner -> A -> B -> C), and optionally one viewer X joined after it
// (X -> owner -> ...). The log starts empty once everything has joined.
struct TScene {
    // With eventSet false the component gets no event handler, which lets a test check that
    // forwarding does not depend on one.
    explicit TScene(int behind, bool ahead = false, bool eventSet = true) {
        // The last to join is the head, so the chain is built from its far end: for three viewers
        // C joins first, then B, then A, which leaves A -> B -> C. The list is then reversed so
        // that index 0 is A, the owner's direct neighbour.
        for (int i = behind - 1; i >= 0; --i)
            Behind.push_back(
                std::make_unique<TOtherViewer>(QString(QChar(u'A' + i)), Chain, Log, Names));
        std::reverse(Behind.begin(), Behind.end());
        Owner = std::make_unique<TOwnerWindow>(Log, Names);
        // Registered before the component is created, because its constructor joins the chain and
        // that call is logged by name.
        Names.ByHandle[WindowHandle(Owner.get())] = QStringLiteral("owner");
        // The owner window is the component's parent and deletes it, so the scene keeps only a
        // guarded pointer.
        Notify = new TClipBrdNotify(Owner.get(), Chain);
        if (eventSet)
            Notify->OnDrawClipBoard = [this](QObject* sender) {
                Log << QStringLiteral("OnDrawClipBoard");
                Senders << sender;
            };
        // Joins after the component and so becomes the head, with the owner as its next viewer.
        if (ahead)
            Ahead = std::make_unique<TOtherViewer>(QStringLiteral("X"), Chain, Log, Names);
        // Joining left log entries, a recorded message at the owner and a count of 1 in each
        // viewer. Without this reset the first comparison in a test would include them.
        Log.clear();
        Owner->Received.clear();
        for (TOtherViewer* v : AllViewers())
            v->Changes = 0;
    }

    // Gives 0 for a text that is no registered name, which lets a caller tell a window name from a
    // number.
    [[nodiscard]] TWindowHandle Handle(const QString& name) const {
        for (const auto& [handle, n] : Names.ByHandle)
            if (n == name)
                return handle;
        return 0;
    }
    // Also finds a viewer that has left the chain, since the scene still owns it.
    [[nodiscard]] TOtherViewer* Viewer(const QString& name) {
        if (Ahead && Ahead->Name == name)
            return Ahead.get();
        for (auto& v : Behind)
            if (v->Name == name)
                return v.get();
        return nullptr;
    }
    // The viewers that have seen a change notification since the last call.
    [[nodiscard]] QStringList TakeChangedViewers() {
        // A viewer notified once is listed by its bare name, one notified twice as "A x2", so a
        // double delivery fails the comparison as surely as a missing one. The counts are reset on
        // the way, and the result is sorted to match ViewerNames whatever the chain order.
        QStringList changed;
        for (TOtherViewer* v : AllViewers()) {
            if (v->Changes == 1)
                changed << v->Name;
            else if (v->Changes > 1)
                changed << QStringLiteral("%1 x%2").arg(v->Name).arg(v->Changes);
            v->Changes = 0;
        }
        changed.sort();
        return changed;
    }
    [[nodiscard]] std::vector<TOtherViewer*> AllViewers() {
        std::vector<TOtherViewer*> all;
        if (Ahead)
            all.push_back(Ahead.get());
        for (auto& v : Behind)
            all.push_back(v.get());
        return all;
    }

    // The chain, the viewers and the owner hold references to the log and the names, so these two
    // are declared before them and freed after them.
    QStringList Log;
    TNames Names;
    TSimulatedChain Chain{Log, Names};
    // Freed in reverse: the owner leaves first, then the viewer ahead, then
    // those behind, each while the chain and the rest still exist.
    std::vector<std::unique_ptr<TOtherViewer>> Behind;
    std::unique_ptr<TOtherViewer> Ahead;
    std::unique_ptr<TOwnerWindow> Owner;
    // Becomes null however the component goes, whether with its owner or by a direct delete.
    QPointer<TClipBrdNotify> Notify;
    QList<QObject*> Senders;
};

// The names expected after one change that reached the whole chain, sorted: two behind and one
// ahead give A, B, X.
QStringList ViewerNames(int behind, bool ahead) {
    QStringList names;
    for (int i = 0; i < behind; ++i)
        names << QString(QChar(u'A' + i));
    if (ahead)
        names << QStringLiteral("X");
    names.sort();
    return names;
}

} // namespace

class tst_ClipBrdUtil : public QObject {
    Q_OBJECT

private slots:
    void cleanup();

    void windowHandles();
    void joining_data();
    void joining();
    void designStateIsInert();
    void changeNotification_data();
    void changeNotification();
    void leaveNotification_data();
    void leaveNotification();
    void unknownLeaverWithoutNextViewer();
    void previousHandlerAlwaysAfter_data();
    void previousHandlerAlwaysAfter();
    void destroyedWindowGetsDestroy_data();
    void destroyedWindowGetsDestroy();
    void leavingTheChain_data();
    void leavingTheChain();
    void handlerError();
    void handlerRebindsEvent();
    void handlerFreesComponent_data();
    void handlerFreesComponent();

    void qtClipboardChange_data();
    void qtClipboardChange();
    void qtSeveralWindows();
    void qtChangeWhileModalBoxOpen();
    void qtHandlerErrorShownAndOthersNotified();
};

// Runs after each test and fails it when a window was left behind, which would otherwise stay
// registered and could receive messages in later tests.
void tst_ClipBrdUtil::cleanup() {
    QVERIFY(QApplication::topLevelWidgets().isEmpty());
}

void tst_ClipBrdUtil::windowHandles() {
    auto first = std::make_unique<QWidget>();
    // Asking twice must give the same number and the number must lead back to the widget. Once the
    // widget is deleted, the number must find nothing.
    const TWindowHandle handle = WindowHandle(first.get());
    QVERIFY(handle != 0);
    QCOMPARE(WindowHandle(first.get()), handle);
    QCOMPARE(FindWindowByHandle(handle), first.get());
    first.reset();
    QCOMPARE(FindWindowByHandle(handle), nullptr);
    // A later widget, even at the same address, is another window.
    auto second = std::make_unique<QWidget>();
    QVERIFY(WindowHandle(second.get()) != handle);
    QCOMPARE(FindWindowByHandle(handle), nullptr);
    QCOMPARE(FindWindowByHandle(0), nullptr);
}

void tst_ClipBrdUtil::joining_data() {
    QTest::addColumn<int>("behind");
    QTest::newRow("empty chain") << 0;
    QTest::newRow("one viewer before") << 1;
    QTest::newRow("three viewers before") << 3;
}

void tst_ClipBrdUtil::joining() {
    QFETCH(int, behind);
    QStringList log;
    TNames names;
    TSimulatedChain chain(log, names);
    std::vector<std::unique_ptr<TOtherViewer>> viewers;
    for (int i = 0; i < behind; ++i)
        viewers.push_back(
            std::make_unique<TOtherViewer>(QStringLiteral("V%1").arg(i), chain, log, names));
    // With viewers V0, V1 and V2 this is V2, the last to join; with an empty chain it is 0. The
    // component has to report the same value as its next viewer.
    const TWindowHandle previousHead = chain.Head;
    log.clear();

    TOwnerWindow owner(log, names);
    names.ByHandle[WindowHandle(&owner)] = QStringLiteral("owner");
    int events = 0;
    auto* notify = new TClipBrdNotify(&owner, chain);
    // Assigned after the constructor has already joined the chain, so the message sent on joining
    // cannot raise this event and the count stays 0.
    notify->OnDrawClipBoard = [&](QObject*) { ++events; };

    QCOMPARE(notify->parent(), &owner);
    QCOMPARE(notify->State(), TClipBrdNotify::TState::Active);
    QCOMPARE(notify->NextViewer(), previousHead);
    QCOMPARE(chain.Head, WindowHandle(&owner));
    // The system's notification on joining reaches the owner's handler; the
    // next viewer is not known yet, so nothing is sent on.
    const QStringList expected{QStringLiteral("SetClipboardViewer(owner)"),
                               QStringLiteral("owner got WM_DRAWCLIPBOARD(0,0)")};
    QCOMPARE(log, expected);
    QCOMPARE(events, 0);
}

void tst_ClipBrdUtil::designStateIsInert() {
    QStringList log;
    TNames names;
    TSimulatedChain chain(log, names);
    TOtherViewer a(QStringLiteral("A"), chain, log, names);
    log.clear();
    {
        // The inner block destroys the owner before the log is compared, so any call or message
        // caused by its destruction would show up there.
        TOwnerWindow owner(log, names);
        names.ByHandle[WindowHandle(&owner)] = QStringLiteral("owner");
        int events = 0;
        auto* notify = new TClipBrdNotify(&owner, chain, /*ADesigning=*/true);
        notify->OnDrawClipBoard = [&](QObject*) { ++events; };
        QCOMPARE(notify->State(), TClipBrdNotify::TState::Inert);
        QCOMPARE(notify->NextViewer(), TWindowHandle(0));

        // The owner's handler is still its own: a message goes straight to it.
        QCOMPARE(SendWindowMessage(&owner, WM_DRAWCLIPBOARD, 0, 0), TLResult(0));
        // The inert component did not join, so the head is still A and A alone hears of this
        // change.
        chain.ClipboardChanged();
        QCOMPARE(events, 0);
        delete notify;
        QCOMPARE(SendWindowMessage(&owner, WM_CHANGECBCHAIN, 1, 2), TLResult(0));
    }
    const QStringList expected{QStringLiteral("owner got WM_DRAWCLIPBOARD(0,0)"),
                               QStringLiteral("A got WM_DRAWCLIPBOARD(0,0)"),
                               QStringLiteral("owner got WM_CHANGECBCHAIN(1,2)")};
    QCOMPARE(log, expected);
    QCOMPARE(chain.SetCalls, 0);
    QCOMPARE(chain.ChangeCalls, 0);
    QCOMPARE(chain.Head, a.Handle);
}

void tst_ClipBrdUtil::changeNotification_data() {
    QTest::addColumn<int>("behind");
    QTest::addColumn<bool>("ahead");
    QTest::addColumn<bool>("eventSet");
    QTest::addColumn<quintptr>("wParam");
    QTest::addColumn<qintptr>("lParam");

    QTest::newRow("alone") << 0 << false << true << quintptr(0) << qintptr(0);
    QTest::newRow("alone, event unset") << 0 << false << false << quintptr(0) << qintptr(0);
    QTest::newRow("one behind") << 1 << false << true << quintptr(0) << qintptr(0);
    QTest::newRow("three behind") << 3 << false << true << quintptr(0) << qintptr(0);
    QTest::newRow("three behind, event unset") << 3 << false << false << quintptr(0) << qintptr(0);
    QTest::newRow("one ahead") << 0 << true << true << quintptr(0) << qintptr(0);
    QTest::newRow("ahead and behind") << 2 << true << true << quintptr(0) << qintptr(0);
    // Unusual values show that both parameters travel on as they came: the log has to read
    // "WM_DRAWCLIPBOARD(4660,-5)" at every stop, with the sign kept.
    QTest::newRow("parameters passed unchanged")
        << 2 << false << true << quintptr(0x1234) << qintptr(-5);
}

void tst_ClipBrdUtil::changeNotification() {
    QFETCH(int, behind);
    QFETCH(bool, ahead);
    QFETCH(bool, eventSet);
    QFETCH(quintptr, wParam);
    QFETCH(qintptr, lParam);
    TScene scene(behind, ahead, eventSet);

    // The second round shows that handling one change leaves the component and the chain ready for
    // the next.
    for (int round = 0; round < 2; ++round) {
        scene.Log.clear();
        scene.Senders.clear();
        scene.Chain.ClipboardChanged(wParam, lParam);

        const QString params = QStringLiteral("WM_DRAWCLIPBOARD(%1,%2)").arg(wParam).arg(lParam);
        // The expected order for two behind and one ahead is: X got, OnDrawClipBoard, SendMessageA
        // to A, A got, B got, owner got. The component sends to its direct neighbour only; B is
        // reached through A's own forwarding, which leaves no SendMessageA entry. The owner's
        // previous handler comes last.
        QStringList expected;
        if (ahead)
            expected << QStringLiteral("X got ") + params;
        if (eventSet)
            expected << QStringLiteral("OnDrawClipBoard");
        if (behind > 0)
            expected << QStringLiteral("SendMessageA(A,%1)").arg(params);
        for (int i = 0; i < behind; ++i)
            expected << QStringLiteral("%1 got %2").arg(QChar(u'A' + i)).arg(params);
        expected << QStringLiteral("owner got ") + params;
        QCOMPARE(scene.Log, expected);

        QCOMPARE(scene.TakeChangedViewers(), ViewerNames(behind, ahead));
        if (eventSet)
            QCOMPARE(scene.Senders, QList<QObject*>{scene.Notify.data()});
    }
}

void tst_ClipBrdUtil::leaveNotification_data() {
    QTest::addColumn<int>("behind");
    QTest::addColumn<bool>("ahead");
    QTest::addColumn<QString>("leaver");
    // The log while the viewer leaves, then the component's next viewer afterwards, then the
    // viewers that the following change reaches.
    QTest::addColumn<QStringList>("expectedLog");
    QTest::addColumn<QString>("nextAfter");
    QTest::addColumn<QStringList>("changedAfter");

    // The owner is the head and is told (A,B). A is its direct neighbour, so the component takes B
    // as its next viewer and sends nothing on.
    QTest::newRow("directly behind leaves")
        << 3 << false << "A" << QStringList{"owner got WM_CHANGECBCHAIN(A,B)"} << "B"
        << QStringList{"B", "C"};
    // B is not the component's neighbour, so the message goes on to A, which relinks itself to C.
    // The component's next viewer stays A.
    QTest::newRow("further down leaves")
        << 3 << false << "B"
        << QStringList{"SendMessageA(A,WM_CHANGECBCHAIN(B,C))", "A got WM_CHANGECBCHAIN(B,C)",
                       "owner got WM_CHANGECBCHAIN(B,C)"}
        << "A" << QStringList{"A", "C"};
    QTest::newRow("last leaves") << 3 << false << "C"
                                 << QStringList{"SendMessageA(A,WM_CHANGECBCHAIN(C,0))",
                                                "A got WM_CHANGECBCHAIN(C,0)",
                                                "B got WM_CHANGECBCHAIN(C,0)",
                                                "owner got WM_CHANGECBCHAIN(C,0)"}
                                 << "A" << QStringList{"A", "B"};
    QTest::newRow("only viewer behind leaves")
        << 1 << false << "A" << QStringList{"owner got WM_CHANGECBCHAIN(A,0)"} << "0"
        << QStringList{};
    // X is the head, so the chain just makes the owner the head again and no window gets a
    // message.
    QTest::newRow("viewer ahead leaves")
        << 2 << true << "X" << QStringList{} << "A" << QStringList{"A", "B"};
    // X is told first, finds that A is not its next viewer and forwards the message to the owner,
    // where the component relinks to B.
    QTest::newRow("directly behind leaves, viewer ahead")
        << 2 << true << "A"
        << QStringList{"X got WM_CHANGECBCHAIN(A,B)", "owner got WM_CHANGECBCHAIN(A,B)"} << "B"
        << QStringList{"B", "X"};
}

void tst_ClipBrdUtil::leaveNotification() {
    QFETCH(int, behind);
    QFETCH(bool, ahead);
    QFETCH(QString, leaver);
    QFETCH(QStringList, expectedLog);
    QFETCH(QString, nextAfter);
    QFETCH(QStringList, changedAfter);
    TScene scene(behind, ahead);

    TOtherViewer* leaving = scene.Viewer(leaver);
    QVERIFY(leaving != nullptr);
    leaving->Leave();
    QCOMPARE(scene.Log, expectedLog);
    QCOMPARE(scene.Names(scene.Notify->NextViewer()), nextAfter);

    // The chain is still whole: the next change reaches every remaining
    // viewer once, and the one that left no more.
    scene.Log.clear();
    scene.Chain.ClipboardChanged();
    QCOMPARE(scene.TakeChangedViewers(), changedAfter);
    QCOMPARE(scene.Log.count(QStringLiteral("OnDrawClipBoard")), 1);
    // The component makes one send to its neighbour, however long the chain is, and none when no
    // viewer is left behind it.
    QCOMPARE(scene.Log.filter(QStringLiteral("SendMessageA")).size(), nextAfter == "0" ? 0 : 1);
}

void tst_ClipBrdUtil::unknownLeaverWithoutNextViewer() {
    TScene scene(0);
    QCOMPARE(scene.Notify->NextViewer(), TWindowHandle(0));
    // 77 and 78 are made-up handles without names. With no next viewer there is nobody to forward
    // to, so the log holds just the owner's own entry.
    SendWindowMessage(scene.Owner.get(), WM_CHANGECBCHAIN, 77, 78);
    QCOMPARE(scene.Log, QStringList{QStringLiteral("owner got WM_CHANGECBCHAIN(77,78)")});
    QCOMPARE(scene.Notify->NextViewer(), TWindowHandle(0));
    // wParam 0 equals "no next viewer" but names no window that left.
    SendWindowMessage(scene.Owner.get(), WM_CHANGECBCHAIN, 0, 78);
    // The 0 in wParam matches the stored 0, and the component takes 78 as its next viewer; this
    // pins that behaviour.
    QCOMPARE(scene.Notify->NextViewer(), TWindowHandle(78));
}

void tst_ClipBrdUtil::previousHandlerAlwaysAfter_data() {
    QTest::addColumn<uint>("msg");
    // A viewer's name or a decimal number as text. Handles exist only once the scene is built, so
    // a row cannot hold one itself.
    QTest::addColumn<QString>("wParamOf");
    QTest::addColumn<quintptr>("lParam");
    // What the owner's handler puts into the message and what the sender must get back; 0 makes
    // the handler set nothing.
    QTest::addColumn<qintptr>("result");
    // The log entries that must come before the owner's own handler gets the message. For messages
    // the component does not handle the list is empty.
    QTest::addColumn<QStringList>("expectedBefore");

    const QStringList change{"OnDrawClipBoard", "SendMessageA(A,WM_DRAWCLIPBOARD(5,6))",
                             "A got WM_DRAWCLIPBOARD(5,6)", "B got WM_DRAWCLIPBOARD(5,6)"};
    QTest::newRow("change") << uint(WM_DRAWCLIPBOARD) << "5" << quintptr(6) << qintptr(0x1234)
                            << change;
    QTest::newRow("change, no result")
        << uint(WM_DRAWCLIPBOARD) << "5" << quintptr(6) << qintptr(0) << change;
    QTest::newRow("next viewer leaves")
        << uint(WM_CHANGECBCHAIN) << "A" << quintptr(0) << qintptr(-1) << QStringList{};
    QTest::newRow("other viewer leaves")
        << uint(WM_CHANGECBCHAIN) << "B" << quintptr(0) << qintptr(7)
        << QStringList{"SendMessageA(A,WM_CHANGECBCHAIN(B,0))", "A got WM_CHANGECBCHAIN(B,0)"};
    QTest::newRow("destroy") << uint(WM_DESTROY) << "0" << quintptr(0) << qintptr(1)
                             << QStringList{"ChangeClipboardChain(owner,A)"};
    QTest::newRow("paint") << uint(kWmPaint) << "0" << quintptr(0) << qintptr(3) << QStringList{};
    QTest::newRow("user message") << uint(kWmUser) << "9" << quintptr(10) << qintptr(11)
                                  << QStringList{};
}

void tst_ClipBrdUtil::previousHandlerAlwaysAfter() {
    QFETCH(uint, msg);
    QFETCH(QString, wParamOf);
    QFETCH(quintptr, lParam);
    QFETCH(qintptr, result);
    QFETCH(QStringList, expectedBefore);
    TScene scene(2);
    scene.Owner->ResultToSet = result;
    const TWindowHandle named = scene.Handle(wParamOf);
    // "A" is found as a window and becomes its handle, while "5" names no window and is read as
    // the number 5.
    const TWParam wParam = named != 0 ? named : wParamOf.toULongLong();
    const TLParam lp = static_cast<TLParam>(lParam);

    // The sender gets the owner's result, even after the component has sent the message to other
    // viewers in between.
    QCOMPARE(SendWindowMessage(scene.Owner.get(), msg, wParam, lp), result);

    QStringList expected = expectedBefore;
    expected << QStringLiteral("owner got ") + Describe(scene.Names, msg, wParam, lp);
    QCOMPARE(scene.Log, expected);
    QCOMPARE(scene.Owner->Received.size(), 1);
    const TMessage& seen = scene.Owner->Received.front();
    QCOMPARE(seen.Msg, msg);
    QCOMPARE(seen.WParam, wParam);
    QCOMPARE(seen.LParam, lp);
    QCOMPARE(seen.Result, TLResult(0)); // the component sets no result of its own
}

void tst_ClipBrdUtil::destroyedWindowGetsDestroy_data() {
    QTest::addColumn<bool>("withComponent");
    QTest::addColumn<QStringList>("expected");
    QTest::newRow("component on the window")
        << true << QStringList{"ChangeClipboardChain(owner,A)", "previous got WM_DESTROY(0,0)"};
    QTest::newRow("no component") << false << QStringList{"previous got WM_DESTROY(0,0)"};
}

void tst_ClipBrdUtil::destroyedWindowGetsDestroy() {
    QFETCH(bool, withComponent);
    QFETCH(QStringList, expected);
    QStringList log;
    TNames names;
    TSimulatedChain chain(log, names);
    TOtherViewer a(QStringLiteral("A"), chain, log, names);
    auto owner = std::make_unique<QWidget>();
    names.ByHandle[WindowHandle(owner.get())] = QStringLiteral("owner");
    // A handler that someone put in front of the widget's own before.
    SetWindowProc(owner.get(), [&](TMessage& m) {
        log << QStringLiteral("previous got ") + Describe(names, m.Msg, m.WParam, m.LParam);
    });
    // Created after the handler above, which thereby becomes the previous handler that the
    // component passes messages to. The window owns the component.
    if (withComponent)
        new TClipBrdNotify(owner.get(), chain);
    log.clear();

    // Destroying the window is its last message, while the component owned
    // by it still exists.
    owner.reset();
    QCOMPARE(log, expected);
    // The owner was the head, so its departure makes its next viewer the head again.
    QCOMPARE(chain.Head, a.Handle);
}

void tst_ClipBrdUtil::leavingTheChain_data() {
    QTest::addColumn<QString>("how");
    QTest::addColumn<bool>("ahead");
    // Three ways of leaving, each with and without a viewer ahead, give six rows.
    for (const char* how : {"WM_DESTROY", "owner deleted", "component deleted first"}) {
        QTest::addRow("%s", how) << QString::fromLatin1(how) << false;
        QTest::addRow("%s, viewer ahead", how) << QString::fromLatin1(how) << true;
    }
}

void tst_ClipBrdUtil::leavingTheChain() {
    QFETCH(QString, how);
    QFETCH(bool, ahead);
    TScene scene(2, ahead);
    // The scene is declared earlier and so is destroyed after this local pointer. The handler
    // holds its own share, which keeps the counter valid for as long as the component has the
    // handler.
    auto events = std::make_shared<int>(0);
    scene.Notify->OnDrawClipBoard = [events](QObject*) { ++*events; };

    QStringList expected{"ChangeClipboardChain(owner,A)"};
    // With X ahead the head is X, which is told and relinks itself to A. Without it the owner is
    // the head and is replaced by A without a message.
    if (ahead)
        expected << "X got WM_CHANGECBCHAIN(owner,A)";
    if (how == "WM_DESTROY") {
        SendWindowMessage(scene.Owner.get(), WM_DESTROY, 0, 0);
        expected << "owner got WM_DESTROY(0,0)";
        // The component still exists here but has left the chain, unlike in the two deletions
        // below.
        QCOMPARE(scene.Notify->State(), TClipBrdNotify::TState::Detached);
    } else if (how == "owner deleted") {
        // The log must hold no "owner got WM_DESTROY" for this way of leaving, just the departure
        // from the chain and, with a viewer ahead, the message to X.
        scene.Owner.reset();
        QVERIFY(scene.Notify.isNull());
    } else {
        delete scene.Notify.data();
    }
    QCOMPARE(scene.Log, expected);
    QCOMPARE(scene.Chain.ChangeCalls, 1);
    QCOMPARE(scene.Chain.Head, ahead ? scene.Handle("X") : scene.Handle("A"));
    if (ahead)
        QCOMPARE(scene.Viewer("X")->Next, scene.Handle("A"));

    // The viewers behind keep receiving changes; the component raises no
    // more events and the owner's handler is its own again.
    scene.Log.clear();
    scene.Chain.ClipboardChanged();
    QCOMPARE(scene.TakeChangedViewers(), ViewerNames(2, ahead));
    QCOMPARE(*events, 0);
    // The owner is still there after WM_DESTROY and after the component alone was deleted.
    // Messages must then go straight to its handler, and a further WM_DESTROY must not take the
    // window out of the chain a second time.
    if (scene.Owner) {
        scene.Log.clear();
        SendWindowMessage(scene.Owner.get(), WM_DRAWCLIPBOARD, 0, 0);
        SendWindowMessage(scene.Owner.get(), WM_DESTROY, 0, 0);
        const QStringList direct{"owner got WM_DRAWCLIPBOARD(0,0)", "owner got WM_DESTROY(0,0)"};
        QCOMPARE(scene.Log, direct);
        QCOMPARE(*events, 0);
        // Deleting the owner later leaves nothing more to do.
        scene.Owner.reset();
        QCOMPARE(scene.Chain.ChangeCalls, 1);
    }
}

void tst_ClipBrdUtil::handlerError() {
    TScene scene(2);
    // Lets the same handler throw at the first change and succeed at the second, which shows that
    // the component works on after an error.
    bool fail = true;
    scene.Notify->OnDrawClipBoard = [&](QObject*) {
        scene.Log << QStringLiteral("OnDrawClipBoard");
        if (fail)
            throw AppError(QStringLiteral("handler failed"));
    };

    // The error has to reach the code that sent the message rather than be swallowed on the way.
    QVERIFY_THROWS_EXCEPTION(AppError, scene.Chain.ClipboardChanged());
    // The viewers behind still learn of the change; the owner's handler is
    // skipped for this message.
    const QStringList expected{"OnDrawClipBoard", "SendMessageA(A,WM_DRAWCLIPBOARD(0,0))",
                               "A got WM_DRAWCLIPBOARD(0,0)", "B got WM_DRAWCLIPBOARD(0,0)"};
    QCOMPARE(scene.Log, expected);
    QCOMPARE(scene.Notify->State(), TClipBrdNotify::TState::Active);

    fail = false;
    scene.Log.clear();
    scene.Chain.ClipboardChanged();
    // The second change gives the same entries plus the owner's own handler, which the error had
    // cut off.
    QCOMPARE(scene.Log, QStringList(expected) << "owner got WM_DRAWCLIPBOARD(0,0)");
}

void tst_ClipBrdUtil::handlerRebindsEvent() {
    TScene scene(1);
    // The handler drops itself while it runs and still uses what it holds.
    const auto tag = std::make_shared<QString>(QStringLiteral("first change"));
    scene.Notify->OnDrawClipBoard = [&scene, tag](QObject*) {
        // The line after this reads the captured tag although the event has just been cleared, so
        // the component has to keep the running handler alive until it returns.
        scene.Notify->OnDrawClipBoard = nullptr;
        scene.Log << *tag;
    };
    scene.Chain.ClipboardChanged();
    // The event is unset by now, so this change is just forwarded to A and passed to the owner;
    // "first change" appears once in the log.
    scene.Chain.ClipboardChanged();
    const QStringList expected{"first change",
                               "SendMessageA(A,WM_DRAWCLIPBOARD(0,0))",
                               "A got WM_DRAWCLIPBOARD(0,0)",
                               "owner got WM_DRAWCLIPBOARD(0,0)",
                               "SendMessageA(A,WM_DRAWCLIPBOARD(0,0))",
                               "A got WM_DRAWCLIPBOARD(0,0)",
                               "owner got WM_DRAWCLIPBOARD(0,0)"};
    QCOMPARE(scene.Log, expected);
}

void tst_ClipBrdUtil::handlerFreesComponent_data() {
    QTest::addColumn<bool>("ownerToo");
    QTest::addColumn<QStringList>("expected");
    QTest::newRow("window closed")
        << true
        << QStringList{"ChangeClipboardChain(owner,A)", "SendMessageA(A,WM_DRAWCLIPBOARD(0,0))",
                       "A got WM_DRAWCLIPBOARD(0,0)"};
    QTest::newRow("component alone freed")
        << false
        << QStringList{"ChangeClipboardChain(owner,A)", "SendMessageA(A,WM_DRAWCLIPBOARD(0,0))",
                       "A got WM_DRAWCLIPBOARD(0,0)", "owner got WM_DRAWCLIPBOARD(0,0)"};
}

void tst_ClipBrdUtil::handlerFreesComponent() {
    QFETCH(bool, ownerToo);
    QFETCH(QStringList, expected);
    TScene scene(1);
    scene.Notify->OnDrawClipBoard = [&scene, ownerToo](QObject*) {
        // Either branch destroys the component in the middle of its own event. It leaves the chain
        // during that call, and still has to forward the change to A afterwards without relying on
        // its own members.
        if (ownerToo)
            scene.Owner.reset();
        else
            delete scene.Notify.data();
    };
    scene.Chain.ClipboardChanged();
    QVERIFY(scene.Notify.isNull());
    // The change still reaches the viewer behind, and the owner's own handler
    // while the owner exists.
    QCOMPARE(scene.Log, expected);
    // Leaving during the event must count once, with no second departure when the message handling
    // finishes.
    QCOMPARE(scene.Chain.ChangeCalls, 1);
    QCOMPARE(scene.Chain.Head, scene.Handle("A"));
    QCOMPARE(scene.TakeChangedViewers(), QStringList{"A"});
    // The head is now A, so the chain tells it directly. The earlier counts were taken and reset,
    // so A must again be listed once.
    scene.Chain.ClipboardChanged();
    QCOMPARE(scene.TakeChangedViewers(), QStringList{"A"});
}

// ---------------------------------------------------------------------------
// The application's clipboard

namespace {

// A watched window on the application's clipboard: the component gets no chain argument here. The
// handler stores what it sees through a pointer to this object, so the object must stay in place.
struct TQtWatched {
    TQtWatched() : Owner(std::make_unique<TOwnerWindow>(Log, Names)) {
        Notify = new TClipBrdNotify(Owner.get());
        Notify->OnDrawClipBoard = [this](QObject* sender) {
            ++Events;
            Senders << sender;
            // The handler may read the clipboard.
            Texts << QGuiApplication::clipboard()->text();
            Log << QStringLiteral("OnDrawClipBoard");
        };
    }
    // Declared before the owner, which takes references to the log and the names when it is built.
    QStringList Log;
    TNames Names;
    std::unique_ptr<TOwnerWindow> Owner;
    QPointer<TClipBrdNotify> Notify;
    int Events = 0;
    QList<QObject*> Senders;
    QStringList Texts;
};

} // namespace

void tst_ClipBrdUtil::qtClipboardChange_data() {
    QTest::addColumn<QString>("what");
    QTest::newRow("text") << "text";
    QTest::newRow("image") << "image";
    QTest::newRow("mime data with an image") << "mime";
    QTest::newRow("cleared") << "clear";
}

void tst_ClipBrdUtil::qtClipboardChange() {
    QFETCH(QString, what);
    QClipboard* clipboard = QGuiApplication::clipboard();
    // Gives the clipboard some content, so that clearing it later is a real change, and does so
    // before the component exists.
    clipboard->setText(QStringLiteral("before"));
    TQtWatched watched;
    QCOMPARE(watched.Notify->State(), TClipBrdNotify::TState::Active);
    QCOMPARE(watched.Notify->NextViewer(), TWindowHandle(0));
    QCOMPARE(watched.Events, 0);

    // One assignment may emit the signal more than once depending on the platform, so the test
    // compares the component's events with this count instead of with 1.
    QSignalSpy changes(clipboard, &QClipboard::dataChanged);
    if (what == "text") {
        clipboard->setText(QStringLiteral("after"));
    } else if (what == "image") {
        QImage image(4, 3, QImage::Format_RGB32);
        image.fill(Qt::red);
        clipboard->setImage(image);
    } else if (what == "mime") {
        auto* data = new QMimeData;
        QImage image(2, 2, QImage::Format_RGB32);
        image.fill(Qt::blue);
        data->setImageData(image);
        // The clipboard takes ownership of the data, so it is not deleted here.
        clipboard->setMimeData(data);
    } else {
        clipboard->clear();
    }
    QTRY_VERIFY(changes.count() >= 1);
    QTRY_COMPARE(watched.Events, int(changes.count()));
    // One entry for each signal, and the sender is the component itself, not the owner window.
    QCOMPARE(watched.Senders, QList<QObject*>(changes.count(), watched.Notify.data()));
    if (what == "text")
        QCOMPARE(watched.Texts.last(), QStringLiteral("after"));
    // The owner's own handler got each change after the event.
    QStringList expected;
    for (int i = 0; i < changes.count(); ++i)
        expected << "OnDrawClipBoard"
                 << "owner got WM_DRAWCLIPBOARD(0,0)";
    QCOMPARE(watched.Log, expected);
}

void tst_ClipBrdUtil::qtSeveralWindows() {
    QClipboard* clipboard = QGuiApplication::clipboard();
    TQtWatched first;
    TQtWatched second;

    QSignalSpy changes(clipboard, &QClipboard::dataChanged);
    clipboard->setText(QStringLiteral("one"));
    QTRY_COMPARE(changes.count(), 1);
    QTRY_COMPARE(first.Events, 1);
    // Compared without waiting, so the second window must already have been told when the first
    // one was.
    QCOMPARE(second.Events, 1);

    // A closed window is out; the other one goes on being told.
    first.Owner.reset();
    QVERIFY(first.Notify.isNull());
    clipboard->setText(QStringLiteral("two"));
    QTRY_COMPARE(changes.count(), 2);
    QTRY_COMPARE(second.Events, 2);
    // Only the first window was deleted; its counter lives in the surrounding object and can still
    // be read.
    QCOMPARE(first.Events, 1);
    QCOMPARE(second.Texts.last(), QStringLiteral("two"));
}

void tst_ClipBrdUtil::qtChangeWhileModalBoxOpen() {
    TQtWatched watched;
    QList<bool> modalOpen;
    watched.Notify->OnDrawClipBoard = [&](QObject*) {
        // Records whether a modal box was open at the moment of the event, not merely that the
        // event came.
        modalOpen << (QApplication::activeModalWidget() != nullptr);
    };
    ModalHelper modal;
    modal.ExpectModal([](QWidget* box) {
        QGuiApplication::clipboard()->setText(QStringLiteral("while the box is open"));
        // Closing is put off to the box's event loop, so the clipboard change happens while the
        // box is still open. The box is the timer's context, so the call is dropped if the box
        // goes first.
        QTimer::singleShot(0, box, [box] { box->close(); });
    });
    ShowInformation(QStringLiteral("情報です"));
    QCOMPARE(modal.Pending(), 0);
    // One change must give one event, and the next check shows that it came before the box was
    // closed.
    QTRY_COMPARE(modalOpen.size(), 1);
    QVERIFY(modalOpen.front());
}

void tst_ClipBrdUtil::qtHandlerErrorShownAndOthersNotified() {
    QClipboard* clipboard = QGuiApplication::clipboard();
    TQtWatched failing;
    TQtWatched other;
    // Replaces the handler that writes to the log, so an empty log at the end means that the
    // owner's handler got no message.
    failing.Notify->OnDrawClipBoard = [](QObject*) {
        throw AppError(QStringLiteral("クリップボードを読めません"));
    };
    ModalHelper modal;
    // Registered before the change, because the error box waits for an answer and the test could
    // not go on without one.
    modal.ExpectBox(QStringLiteral("OK"));

    clipboard->setText(QStringLiteral("three"));
    QTRY_COMPARE(modal.Boxes().size(), 1);
    // An error in one window's handler must not keep the other window from being notified.
    QTRY_COMPARE(other.Events, 1);
    const SeenBox& box = modal.Boxes().front();
    QCOMPARE(box.Caption, ApplicationTitle());
    QCOMPARE(box.Text, ErrorDisplayText(QStringLiteral("クリップボードを読めません")));
    QCOMPARE(box.Pressed, QStringLiteral("OK"));
    QCOMPARE(modal.Pending(), 0);
    // The failing window's own handler was skipped for that change.
    QVERIFY(failing.Log.isEmpty());
}

QTEST_MAIN(tst_ClipBrdUtil)
#include "tst_ClipBrdUtil.moc"
