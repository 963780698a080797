/* A clipboard owner that never answers: it takes the CLIPBOARD selection
 * and then ignores every request for it, as a hung or stopped program does.
 * Prints "ready" once the X server has made it the owner, then waits until
 * it is killed; the X connection stays open, so the selection stays its own.
 * With "targets" it answers the question for its list of types, TARGETS and
 * image/png, and then never sends the picture it lists.
 *   zorvane_silentowner [targets]
 */
#include <xcb/xcb.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

static xcb_atom_t InternAtom(xcb_connection_t* c, const char* name) {
    xcb_intern_atom_reply_t* reply =
        xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, (uint16_t)strlen(name), name), NULL);
    xcb_atom_t atom = reply != NULL ? reply->atom : XCB_NONE;
    free(reply);
    return atom;
}

/* A server time stamp from a property change on our own window: ICCCM asks
 * owners not to claim a selection at CurrentTime. */
static xcb_timestamp_t ServerTime(xcb_connection_t* c, xcb_window_t window) {
    const uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
    xcb_change_window_attributes(c, window, XCB_CW_EVENT_MASK, &mask);
    xcb_change_property(c, XCB_PROP_MODE_APPEND, window, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8, 0,
                        "");
    xcb_flush(c);
    xcb_generic_event_t* event;
    while ((event = xcb_wait_for_event(c)) != NULL) {
        if ((event->response_type & 0x7f) == XCB_PROPERTY_NOTIFY) {
            const xcb_timestamp_t time = ((xcb_property_notify_event_t*)event)->time;
            free(event);
            return time;
        }
        free(event);
    }
    return XCB_CURRENT_TIME;
}

/* Answers every request for TARGETS with TARGETS and image/png; any other
 * request is left unanswered. */
static void AnswerTargetsOnly(xcb_connection_t* c, xcb_atom_t targets, xcb_atom_t png) {
    xcb_generic_event_t* event;
    while ((event = xcb_wait_for_event(c)) != NULL) {
        if ((event->response_type & 0x7f) == XCB_SELECTION_REQUEST) {
            const xcb_selection_request_event_t* request = (xcb_selection_request_event_t*)event;
            if (request->target == targets) {
                /* Old requestors name no property: the target is the property. */
                const xcb_atom_t property =
                    request->property != XCB_NONE ? request->property : request->target;
                const xcb_atom_t list[2] = {targets, png};
                xcb_change_property(c, XCB_PROP_MODE_REPLACE, request->requestor, property,
                                    XCB_ATOM_ATOM, 32, 2, list);
                xcb_selection_notify_event_t notify;
                memset(&notify, 0, sizeof notify);
                notify.response_type = XCB_SELECTION_NOTIFY;
                notify.time = request->time;
                notify.requestor = request->requestor;
                notify.selection = request->selection;
                notify.target = request->target;
                notify.property = property;
                xcb_send_event(c, 0, request->requestor, XCB_EVENT_MASK_NO_EVENT,
                               (const char*)&notify);
                xcb_flush(c);
            }
        }
        free(event);
    }
}

int main(int argc, char** argv) {
    const int targetsOnly = argc > 1 && strcmp(argv[1], "targets") == 0;
    xcb_connection_t* c = xcb_connect(NULL, NULL);
    if (xcb_connection_has_error(c)) {
        fprintf(stderr, "silentowner: cannot connect to the X server\n");
        return 1;
    }
    xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    const xcb_window_t window = xcb_generate_id(c);
    xcb_create_window(c, XCB_COPY_FROM_PARENT, window, screen->root, 0, 0, 1, 1, 0,
                      XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, 0, NULL);
    const xcb_atom_t clipboard = InternAtom(c, "CLIPBOARD");
    if (clipboard == XCB_NONE) {
        fprintf(stderr, "silentowner: no CLIPBOARD atom\n");
        return 1;
    }
    xcb_set_selection_owner(c, window, clipboard, ServerTime(c, window));
    xcb_get_selection_owner_reply_t* owner =
        xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, clipboard), NULL);
    const int owns = owner != NULL && owner->owner == window;
    free(owner);
    if (!owns) {
        fprintf(stderr, "silentowner: could not take the clipboard\n");
        return 1;
    }
    printf("ready\n");
    fflush(stdout);
    if (targetsOnly)
        AnswerTargetsOnly(c, InternAtom(c, "TARGETS"), InternAtom(c, "image/png"));
    /* Requests pile up unread in the connection; nobody is ever answered. */
    for (;;)
        pause();
}
