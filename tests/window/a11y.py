"""Reads a window of the program through the accessibility bus (AT-SPI), as a screen reader does.

  a11y.py chooser TITLE        prints the open file chooser's folder as JSON:
                               {"folder": "/path" or null, "place": selected sidebar row}
  a11y.py press TITLE BUTTON   presses the push button named BUTTON in the window TITLE
"""
import json
import sys

import gi

gi.require_version('Atspi', '2.0')
from gi.repository import Atspi  # noqa: E402


def children(node):
    for i in range(node.get_child_count()):
        child = node.get_child_at_index(i)
        if child is not None:
            yield child


def find(node, test):
    if test(node):
        return node
    for child in children(node):
        hit = find(child, test)
        if hit is not None:
            return hit
    return None


def find_all(node, test, out):
    if test(node):
        out.append(node)
    for child in children(node):
        find_all(child, test, out)
    return out


def has_state(node, state):
    return node.get_state_set().contains(state)


def window(title):
    """The showing window titled `title` (a closed dialog can linger in the tree, hidden)."""
    desktop = Atspi.get_desktop(0)
    for app in children(desktop):
        for win in children(app):
            if win.get_name() == title and has_state(win, Atspi.StateType.SHOWING):
                return win
    return None


def chooser_folder(win):
    """The folder the path bar shows: its pressed button, then the buttons of the folders above it up to the root."""
    layer = find(win, lambda n: n.get_name() == 'PathBar Layer')
    if layer is None or not has_state(layer, Atspi.StateType.SHOWING):
        return None
    pressed = find(layer, lambda n: n.get_role() == Atspi.Role.TOGGLE_BUTTON and has_state(n, Atspi.StateType.CHECKED))
    if pressed is None:
        return None
    # The path's buttons are the pressed one's siblings ("Create Folder" sits beside them).
    buttons = [b for b in children(pressed.get_parent()) if b.get_role() == Atspi.Role.TOGGLE_BUTTON]
    current = next(i for i, b in enumerate(buttons) if has_state(b, Atspi.StateType.CHECKED))
    # Listed from the deepest folder to the root; the root's own button has no folder name.
    above = [b.get_name() for b in buttons[current + 1:-1]]
    parts = list(reversed(above)) + ([buttons[current].get_name()] if current < len(buttons) - 1 else [])
    return '/' + '/'.join(parts)


def selected_place(win):
    places = find(win, lambda n: n.get_name() == 'Places')
    if places is None:
        return None
    row = find(places, lambda n: n.get_role() == Atspi.Role.LIST_ITEM and has_state(n, Atspi.StateType.SELECTED))
    label = row and find(row, lambda n: n.get_role() == Atspi.Role.LABEL)
    return label.get_name() if label else None


def main():
    command, title = sys.argv[1], sys.argv[2]
    win = window(title)
    if win is None:
        print(json.dumps(None))
        return
    if command == 'chooser':
        print(json.dumps({'folder': chooser_folder(win), 'place': selected_place(win)}))
    elif command == 'press':
        name = sys.argv[3]
        button = find(win, lambda n: n.get_role() == Atspi.Role.PUSH_BUTTON and n.get_name() == name
                      and has_state(n, Atspi.StateType.SHOWING))
        if button is None:
            sys.exit(f'no button "{name}" showing in "{title}"')
        button.do_action(0)
        print(json.dumps(True))


main()
