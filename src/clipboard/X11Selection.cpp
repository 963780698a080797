#include "X11Selection.h"

#include <xcb/xcb.h>

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// xcb hands out replies and events allocated with malloc.
struct TFree {
    void operator()(void* p) const { std::free(p); }
};
template <class T> using TReply = std::unique_ptr<T, TFree>;

// Each read of a property asks for at most this many 32-bit units, so one
// reply never holds more than 4 MiB of a large picture twice.
constexpr uint32_t kChunkUnits = 1u << 20;

int EventType(const xcb_generic_event_t* event) {
    return event->response_type & 0x7f;
}

} // namespace

struct TX11Selection::TConnection {
    xcb_connection_t* C = nullptr;
    xcb_window_t Window = XCB_NONE;
    xcb_atom_t Clipboard = XCB_NONE;
    xcb_atom_t TargetsAtom = XCB_NONE;
    xcb_atom_t Incr = XCB_NONE;
    xcb_atom_t Stamp = XCB_NONE;
    // Transfers alternate between two properties: an owner still sending the
    // pieces of an abandoned transfer writes into the one the next transfer
    // does not use.
    std::array<xcb_atom_t, 2> Properties{XCB_NONE, XCB_NONE};
    int NextProperty = 0;

    ~TConnection() {
        if (C != nullptr)
            xcb_disconnect(C);
    }

    [[nodiscard]] bool Broken() const { return C == nullptr || xcb_connection_has_error(C) != 0; }

    bool Open() {
        C = xcb_connect(nullptr, nullptr);
        if (xcb_connection_has_error(C) != 0)
            return false;
        const xcb_setup_t* setup = xcb_get_setup(C);
        xcb_screen_t* screen = xcb_setup_roots_iterator(setup).data;
        if (screen == nullptr)
            return false;
        Window = xcb_generate_id(C);
        // Never mapped; it only receives the converted data in its properties,
        // and their changes as events.
        const uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
        xcb_create_window(C, XCB_COPY_FROM_PARENT, Window, screen->root, 0, 0, 1, 1, 0,
                          XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, XCB_CW_EVENT_MASK,
                          &mask);
        Clipboard = Intern("CLIPBOARD");
        TargetsAtom = Intern("TARGETS");
        Incr = Intern("INCR");
        Stamp = Intern("_ZORVANE_TIMESTAMP");
        Properties = {Intern("_ZORVANE_SELECTION_0"), Intern("_ZORVANE_SELECTION_1")};
        return !Broken() && Clipboard != XCB_NONE && TargetsAtom != XCB_NONE && Incr != XCB_NONE &&
               Stamp != XCB_NONE && Properties[0] != XCB_NONE && Properties[1] != XCB_NONE;
    }

    // The X server answers these itself, never the clipboard's owner.
    xcb_atom_t Intern(const QByteArray& name) {
        TReply<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(
            C, xcb_intern_atom(C, 0, uint16_t(name.size()), name.constData()), nullptr));
        return reply != nullptr ? reply->atom : xcb_atom_t(XCB_NONE);
    }

    // Waits for an event that `take` accepts. False at the time-out, when the
    // wait is abandoned or the connection breaks.
    template <class F> bool WaitFor(const TSelectionWait& wait, F&& take) {
        const Clock::time_point deadline = Clock::now() + wait.Timeout;
        xcb_flush(C);
        for (;;) {
            while (xcb_generic_event_t* raw = xcb_poll_for_event(C)) {
                const TReply<xcb_generic_event_t> event(raw);
                if (take(event.get()))
                    return true;
            }
            if (Broken() || (wait.Abandoned && wait.Abandoned()))
                return false;
            const auto left =
                std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
            if (left <= 0)
                return false;
            std::array<pollfd, 2> fds{pollfd{xcb_get_file_descriptor(C), POLLIN, 0},
                                      pollfd{wait.WakeFd, POLLIN, 0}};
            const nfds_t count = wait.WakeFd >= 0 ? 2 : 1;
            if (poll(fds.data(), count, int(std::min<long long>(left, 60'000))) > 0 && count == 2 &&
                (fds[1].revents & POLLIN) != 0) {
                // A wake-up only asks to look at Abandoned() again.
                uint64_t drained = 0;
                [[maybe_unused]] const ssize_t n = ::read(wait.WakeFd, &drained, sizeof drained);
            }
        }
    }

    // A time stamp of the server's clock: ICCCM asks requestors not to
    // convert at CurrentTime, and the stamp tells this conversion's answer
    // from a late answer to an earlier one.
    bool ServerTime(const TSelectionWait& wait, xcb_timestamp_t& time) {
        xcb_change_property(C, XCB_PROP_MODE_APPEND, Window, Stamp, XCB_ATOM_STRING, 8, 0, "");
        return WaitFor(wait, [&](const xcb_generic_event_t* event) {
            if (EventType(event) != XCB_PROPERTY_NOTIFY)
                return false;
            const auto* notify = reinterpret_cast<const xcb_property_notify_event_t*>(event);
            if (notify->window != Window || notify->atom != Stamp)
                return false;
            time = notify->time;
            return true;
        });
    }

    // Asks the owner to convert the clipboard to `target`; the property that
    // holds the answer, or XCB_NONE when it refused or did not answer.
    xcb_atom_t Convert(xcb_atom_t target, const TSelectionWait& wait) {
        xcb_timestamp_t time = XCB_CURRENT_TIME;
        if (!ServerTime(wait, time))
            return XCB_NONE;
        const xcb_atom_t property = Properties[NextProperty];
        NextProperty ^= 1;
        xcb_delete_property(C, Window, property);
        xcb_convert_selection(C, Window, Clipboard, target, property, time);
        xcb_atom_t answered = XCB_NONE;
        const bool notified = WaitFor(wait, [&](const xcb_generic_event_t* event) {
            if (EventType(event) != XCB_SELECTION_NOTIFY)
                return false;
            const auto* notify = reinterpret_cast<const xcb_selection_notify_event_t*>(event);
            // Some owners answer with CurrentTime instead of the request's.
            if (notify->requestor != Window || notify->selection != Clipboard ||
                notify->target != target ||
                (notify->time != time && notify->time != XCB_CURRENT_TIME))
                return false;
            answered = notify->property;
            return true;
        });
        return notified && answered == property ? property : xcb_atom_t(XCB_NONE);
    }

    // Appends the whole of `property` to `out` and deletes it, which is what
    // tells an owner sending incrementally to send the next piece. False when
    // the property is missing or `out` would grow beyond `maxBytes`.
    bool TakeProperty(xcb_atom_t property, QByteArray& out, qint64 maxBytes,
                      xcb_atom_t* type = nullptr) {
        uint32_t offset = 0;
        for (;;) {
            // Deleting takes effect only with the last part (nothing after it).
            TReply<xcb_get_property_reply_t> reply(xcb_get_property_reply(
                C,
                xcb_get_property(C, 1, Window, property, XCB_GET_PROPERTY_TYPE_ANY, offset,
                                 kChunkUnits),
                nullptr));
            if (reply == nullptr || reply->type == XCB_NONE)
                return false;
            if (type != nullptr)
                *type = reply->type;
            const int length = xcb_get_property_value_length(reply.get());
            if (out.size() + length + qint64(reply->bytes_after) > maxBytes) {
                xcb_delete_property(C, Window, property);
                return false;
            }
            out.append(static_cast<const char*>(xcb_get_property_value(reply.get())), length);
            if (reply->bytes_after == 0)
                return true;
            offset += uint32_t(length) / 4;
        }
    }

    // The pieces of an incremental transfer, each announced by a new value
    // of the property, until the empty one that ends it.
    bool TakeIncremental(xcb_atom_t property, const TSelectionWait& wait, qint64 maxBytes,
                         const TProgress& progress, QByteArray& out) {
        for (;;) {
            const bool arrived = WaitFor(wait, [&](const xcb_generic_event_t* event) {
                if (EventType(event) != XCB_PROPERTY_NOTIFY)
                    return false;
                const auto* notify = reinterpret_cast<const xcb_property_notify_event_t*>(event);
                return notify->window == Window && notify->atom == property &&
                       notify->state == XCB_PROPERTY_NEW_VALUE;
            });
            if (!arrived)
                return false;
            const qsizetype before = out.size();
            if (!TakeProperty(property, out, maxBytes))
                return false;
            if (out.size() == before)
                return true;
            if (progress)
                progress(out);
        }
    }

    QByteArray Read(xcb_atom_t target, const TSelectionWait& wait, qint64 maxBytes,
                    const TProgress& progress) {
        const xcb_atom_t property = Convert(target, wait);
        if (property == XCB_NONE)
            return {};
        QByteArray data;
        xcb_atom_t type = XCB_NONE;
        // Only the selection events and this property's changes matter from
        // here on; the INCR value (a lower bound of the size) is not needed.
        if (!TakeProperty(property, data, maxBytes, &type))
            return {};
        if (type == Incr) {
            data.clear();
            if (!TakeIncremental(property, wait, maxBytes, progress, data))
                return {};
        } else if (progress) {
            progress(data);
        }
        // An empty answer still counts as an answer, told from a refusal.
        if (data.isNull())
            data = QByteArray("");
        return data;
    }
};

TX11Selection::TX11Selection() = default;
TX11Selection::~TX11Selection() = default;

TX11Selection::TConnection* TX11Selection::Connection() {
    if (FConnection == nullptr || FConnection->Broken()) {
        FConnection = std::make_unique<TConnection>();
        if (!FConnection->Open()) {
            FConnection.reset();
            return nullptr;
        }
    }
    return FConnection.get();
}

QStringList TX11Selection::Targets(const TSelectionWait& wait) {
    TConnection* connection = Connection();
    if (connection == nullptr)
        return {};
    // A list of atoms, 4 bytes each; 64 Ki of them is more than any owner has.
    const QByteArray data = connection->Read(connection->TargetsAtom, wait, 4 << 16, {});
    std::vector<xcb_atom_t> atoms(size_t(data.size()) / sizeof(xcb_atom_t));
    std::copy_n(data.constData(), atoms.size() * sizeof(xcb_atom_t),
                reinterpret_cast<char*>(atoms.data()));
    // The names come from the server: all questions first, then the answers.
    std::vector<xcb_get_atom_name_cookie_t> cookies;
    cookies.reserve(atoms.size());
    for (const xcb_atom_t atom : atoms)
        cookies.push_back(xcb_get_atom_name(connection->C, atom));
    QStringList names;
    for (const xcb_get_atom_name_cookie_t cookie : cookies) {
        TReply<xcb_get_atom_name_reply_t> reply(
            xcb_get_atom_name_reply(connection->C, cookie, nullptr));
        if (reply != nullptr)
            names << QString::fromLatin1(xcb_get_atom_name_name(reply.get()),
                                         xcb_get_atom_name_name_length(reply.get()));
    }
    return names;
}

QByteArray TX11Selection::Read(const QString& target, const TSelectionWait& wait, qint64 maxBytes,
                               const TProgress& progress) {
    TConnection* connection = Connection();
    if (connection == nullptr)
        return {};
    const xcb_atom_t atom = connection->Intern(target.toLatin1());
    if (atom == XCB_NONE)
        return {};
    return connection->Read(atom, wait, maxBytes, progress);
}
