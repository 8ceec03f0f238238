#!/usr/bin/python3
"""Reads a running Pilotrix through AT-SPI, as a screen reader does.

    atspi_walker.py PID names          the selectors' and buttons' names
    atspi_walker.py PID table SECONDS  opens the line monitor and walks its
                                       table's cells for that long
    atspi_walker.py PID info           opens the info sheet (Help > About)

Prints one fact a line ("name<TAB>role<TAB>value", "walked ..."); exits 1
with the reason on stderr when the program is not found on the bus.
"""
import sys
import time

import pyatspi


def find_app(pid, seconds=20):
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        desktop = pyatspi.Registry.getDesktop(0)
        # Without a main loop the cached list of applications is never
        # told of one that came later.
        desktop.clear_cache()
        for i in range(desktop.childCount):
            app = desktop.getChildAtIndex(i)
            try:
                if app is not None and app.get_process_id() == pid:
                    return app
            except Exception:
                pass
        time.sleep(0.2)
    return None


def walk(node, depth=0):
    if node is None or depth > 40:
        return
    yield node
    for i in range(node.childCount):
        yield from walk(node.getChildAtIndex(i), depth + 1)


def find(root, pred, seconds=10):
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        for n in walk(root):
            try:
                if pred(n):
                    return n
            except Exception:
                pass
        time.sleep(0.2)
    return None


def value_of(node):
    # A combo box's value is the selected item of its list.
    if node.getRole() == pyatspi.ROLE_COMBO_BOX:
        for i in range(node.childCount):
            try:
                chosen = node.getChildAtIndex(i).querySelection()
                if chosen.nSelectedChildren > 0:
                    return chosen.getSelectedChild(0).name
            except NotImplementedError:
                pass
    try:
        return node.queryText().getText(0, -1)
    except NotImplementedError:
        pass
    try:
        return str(node.queryValue().currentValue)
    except NotImplementedError:
        return ""


def press(node):
    action = node.queryAction()
    for i in range(action.nActions):
        if action.getName(i) in ("press", "click", "Press", "toggle"):
            action.doAction(i)
            return
    action.doAction(0)


def menu_item(app, text):
    return find(app, lambda n: n.getRole() == pyatspi.ROLE_MENU_ITEM and n.name == text)


def open_monitor(app):
    item = menu_item(app, "Line monitor")
    if item is None:
        return None
    press(item)
    return find(app, lambda n: n.getRole() == pyatspi.ROLE_FRAME and n.name.startswith("Line monitor"))


def names(app):
    roles = (pyatspi.ROLE_COMBO_BOX, pyatspi.ROLE_PUSH_BUTTON, pyatspi.ROLE_TOGGLE_BUTTON,
             pyatspi.ROLE_CHECK_BOX)
    for window in (app, open_monitor(app)):
        if window is None:
            print("no line monitor")
            continue
        for n in walk(window):
            if n.getRole() in roles:
                print("%s\t%s\t%s" % (n.name, n.getRoleName(), value_of(n)))
    sys.stdout.flush()


def table(app, seconds):
    monitor = open_monitor(app)
    if monitor is None:
        print("no line monitor")
        return
    rows = find(monitor, lambda n: n.getRole() == pyatspi.ROLE_TABLE and n.name == "Line monitor rows")
    clear = find(monitor, lambda n: n.getRole() == pyatspi.ROLE_PUSH_BUTTON and n.name == "Clear")
    if rows is None or clear is None:
        print("no table")
        return
    # Wait for rows to read.
    end = time.monotonic() + 10
    while rows.queryTable().nRows < 20 and time.monotonic() < end:
        time.sleep(0.1)
    cells = calls = passes = 0
    end = time.monotonic() + seconds
    while passes == 0 or time.monotonic() < end:
        passes += 1
        t = rows.queryTable()
        n_rows, n_cols = t.nRows, t.nColumns
        count = rows.childCount
        # A reader walks the children by index (the headers, then the cells
        # row by row) and the cells by row and column, with the counts it
        # read first. On the first pass the user clears the table halfway:
        # the rest of the walk asks for children that are no longer there.
        for i in range(count):
            if passes == 1 and i == count // 2:
                press(clear)
            calls += 1
            c = rows.getChildAtIndex(i)
            if c is not None:
                cells += 1
                c.name
        for r in range(max(0, n_rows - 40), n_rows):
            for col in range(n_cols):
                calls += 1
                c = t.getAccessibleAt(r, col)
                if c is not None:
                    cells += 1
                    c.name
        time.sleep(0.02)
    t = rows.queryTable()
    print("walked %d passes %d calls %d cells" % (passes, calls, cells))
    print("rows %d columns %d children %d" % (t.nRows, t.nColumns, rows.childCount))
    sys.stdout.flush()


def main():
    pid, what = int(sys.argv[1]), sys.argv[2]
    app = find_app(pid)
    if app is None:
        print("process %d not found on the accessibility bus" % pid, file=sys.stderr)
        return 1
    if what == "names":
        names(app)
    elif what == "table":
        table(app, float(sys.argv[3]))
    elif what == "info":
        item = menu_item(app, "About")
        if item is None:
            print("no info item")
            return 0
        # The sheet is modal: the program answers the press once it closes,
        # so the press is sent without waiting for that answer.
        pyatspi.setTimeout(500, 500)
        try:
            press(item)
        except Exception:
            pass
        print("pressed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
