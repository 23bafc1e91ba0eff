#!/usr/bin/python3
"""Does to an X11 window what a user at the desktop does, through the X server
only, so the program under test sees exactly what a window manager or a file
manager would send it.

    x11_user.py close <window>
        The close button: a WM_DELETE_WINDOW message (the toolkit then runs
        the program's closing handler).
    x11_user.py drop <window> <x> <y> <path or URI>...
        A file manager's drag of <path>s released at (<x>, <y>) inside
        <window>: the XDND conversation, with the paths offered as
        text/uri-list. Prints "accepted" or "refused" (the target's answer).
    x11_user.py answer <window> yes|no
        Presses the button of a yes/no dialog by its access key.
    x11_user.py choose <window> <folder>
        Answers a folder chooser from the keyboard: types the folder into its
        location field and confirms.

Uses Debian's python3-xlib.
"""
import sys
import time
import urllib.parse

from Xlib import X, XK, Xatom, display as xdisplay, protocol
from Xlib.ext import xtest

XDND_VERSION = 5
WAIT_S = 10
MOVES = 8


def client_message(disp, window, type_name, data):
    event = protocol.event.ClientMessage(
        window=window, client_type=disp.intern_atom(type_name), data=(32, (list(data) + [0] * 5)[:5])
    )
    window.send_event(event, event_mask=0)
    disp.flush()


def close(disp, window):
    # With the server's time, as a window manager sends it.
    helper = disp.screen().root.create_window(0, 0, 1, 1, 0, X.CopyFromParent, event_mask=X.PropertyChangeMask)
    stamp = server_time(disp, helper)
    protocols = disp.intern_atom("WM_PROTOCOLS")
    event = protocol.event.ClientMessage(
        window=window, client_type=protocols, data=(32, [disp.intern_atom("WM_DELETE_WINDOW"), stamp, 0, 0, 0])
    )
    window.send_event(event, event_mask=0)
    disp.flush()


def server_time(disp, window):
    """The X server's clock, read from a property change on our own window:
    toolkits compare drop and selection times, so CurrentTime will not do."""
    window.change_property(Xatom.WM_NAME, Xatom.STRING, 8, b"x11_user")
    disp.flush()
    deadline = time.monotonic() + WAIT_S
    while time.monotonic() < deadline:
        event = disp.next_event()
        if event.type == X.PropertyNotify:
            return event.time
    sys.exit("no property notification from the X server")


def events_until(disp, want, on_other=lambda event: None):
    deadline = time.monotonic() + WAIT_S
    while time.monotonic() < deadline:
        if disp.pending_events() == 0:
            time.sleep(0.01)
            continue
        event = disp.next_event()
        found = want(event)
        if found is not None:
            return found
        on_other(event)
    return None


def drop(disp, target, x, y, paths):
    root = disp.screen().root
    source = root.create_window(0, 0, 1, 1, 0, X.CopyFromParent, event_mask=X.PropertyChangeMask)
    selection = disp.intern_atom("XdndSelection")
    uri_list = disp.intern_atom("text/uri-list")
    copy = disp.intern_atom("XdndActionCopy")
    # Paths go as file URIs; anything already written as a URI as it stands.
    payload = "".join((p if "://" in p else "file://" + urllib.parse.quote(p)) + "\r\n" for p in paths).encode()
    stamp = server_time(disp, source)
    source.set_selection_owner(selection, stamp)

    aware = target.get_full_property(disp.intern_atom("XdndAware"), X.AnyPropertyType)
    if aware is None:
        sys.exit("the window does not take drops (no XdndAware)")
    version = min(XDND_VERSION, aware.value[0])

    def serve(event):
        # The target asks for the dragged data: hand it the uri list.
        if event.type != X.SelectionRequest:
            return
        requestor = event.requestor
        prop = event.property if event.property != X.NONE else event.target
        if event.target == uri_list:
            requestor.change_property(prop, uri_list, 8, payload)
        else:
            prop = X.NONE
        notify = protocol.event.SelectionNotify(
            time=event.time, requestor=requestor, selection=event.selection, target=event.target, property=prop
        )
        requestor.send_event(notify)
        disp.flush()

    def reply(name):
        atom = disp.intern_atom(name)
        return lambda event: event if event.type == X.ClientMessage and event.client_type == atom else None

    client_message(disp, target, "XdndEnter", [source.id, version << 24, uri_list])
    origin = target.translate_coords(root, 0, 0)
    root_x, root_y = -origin.x + x, -origin.y + y
    # A hand moves the pointer a little, rests, and lets go: the web view
    # answers only once it has seen the page's own dragover, so the resting
    # position (the last one, sent again after a pause) makes sure the page
    # has answered every dragover before the drop.
    status = None
    for step in range(MOVES + 1):
        if step == MOVES:
            time.sleep(0.3)
        position = ((root_x - MOVES + min(step, MOVES - 1) + 1) << 16) | root_y
        client_message(disp, target, "XdndPosition", [source.id, 0, position, stamp, copy])
        status = events_until(disp, reply("XdndStatus"), serve)
        if status is None:
            sys.exit("no XdndStatus from the window")
        time.sleep(0.05)
    if not status.data[1][1] & 1:
        client_message(disp, target, "XdndLeave", [source.id])
        print("refused")
        return
    client_message(disp, target, "XdndDrop", [source.id, 0, stamp])
    finished = events_until(disp, reply("XdndFinished"), serve)
    if finished is None:
        sys.exit("no XdndFinished from the window")
    print("accepted" if finished.data[1][1] & 1 or version < 5 else "refused")


def press(disp, keysyms):
    """Presses the keys together, then lets go in reverse order."""
    codes = [disp.keysym_to_keycode(k) for k in keysyms]
    for code in codes:
        xtest.fake_input(disp, X.KeyPress, code)
        disp.sync()
    for code in reversed(codes):
        xtest.fake_input(disp, X.KeyRelease, code)
        disp.sync()
    time.sleep(0.03)


def type_text(disp, text):
    shift = XK.string_to_keysym("Shift_L")
    for char in text:
        keysym = XK.string_to_keysym(XK_NAMES.get(char, char))
        code = disp.keysym_to_keycode(keysym)
        if code == 0:
            sys.exit(f"no key types {char!r}")
        # A character on the shifted level of its key needs Shift.
        press(disp, [keysym] if disp.keycode_to_keysym(code, 0) == keysym else [shift, keysym])


XK_NAMES = {"/": "slash", "-": "minus", ".": "period", "_": "underscore", " ": "space", ":": "colon"}


def focus(disp, window):
    window.set_input_focus(X.RevertToParent, X.CurrentTime)
    disp.sync()
    time.sleep(0.2)


def answer(disp, window, choice):
    # GTK's yes/no buttons carry the access keys of "_Yes" and "_No".
    focus(disp, window)
    press(disp, [XK.string_to_keysym("Alt_L"), XK.string_to_keysym(choice[0])])


def choose(disp, window, folder):
    focus(disp, window)
    press(disp, [XK.string_to_keysym("Control_L"), XK.string_to_keysym("l")])
    type_text(disp, folder.rstrip("/"))
    time.sleep(0.5)
    press(disp, [XK.string_to_keysym("Return")])


def main():
    if len(sys.argv) < 3:
        sys.exit(__doc__)
    command, window_id = sys.argv[1], int(sys.argv[2], 0)
    disp = xdisplay.Display()
    window = disp.create_resource_object("window", window_id)
    if command == "close":
        close(disp, window)
    elif command == "drop" and len(sys.argv) >= 6:
        drop(disp, window, int(sys.argv[3]), int(sys.argv[4]), sys.argv[5:])
    elif command == "answer" and len(sys.argv) == 4 and sys.argv[3] in ("yes", "no"):
        answer(disp, window, sys.argv[3])
    elif command == "choose" and len(sys.argv) == 4:
        choose(disp, window, sys.argv[3])
    else:
        sys.exit(__doc__)
    # A round trip before leaving: the server may drop requests still queued
    # from a client that has already gone, and a lost close message looks
    # exactly like a program that refuses to close.
    disp.sync()
    disp.close()


if __name__ == "__main__":
    main()
