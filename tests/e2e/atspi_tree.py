"""A screen reader's view of a program, through AT-SPI: the client side of accessibility_test.sh.

Usage: atspi_tree.py APP            prints the accessible tree of the application named APP, one
                                    line a node: indented by depth, role (by AT-SPI's short name
                                    for it as Debian 12 has it), name in quotes, and the node's
                                    actions, the first the default, after "actions:"
       atspi_tree.py APP press NAME does the default action of the push button named NAME
Waits up to 10 s for the application to show up on the accessibility bus; exit code 1 when it
does not, or when there is no such button.
"""
import sys
import time
import warnings

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi  # noqa: E402

# The action's names are read as Debian 12's AT-SPI reads them; later ones call that deprecated.
warnings.filterwarnings("ignore", category=DeprecationWarning)


def application(name):
    desktop = Atspi.get_desktop(0)
    deadline = time.monotonic() + 10
    while time.monotonic() < deadline:
        for index in range(desktop.get_child_count()):
            app = desktop.get_child_at_index(index)
            if app is not None and app.get_name() == name:
                return app
        time.sleep(0.1)
    sys.exit(f"no application named {name!r} on the accessibility bus")


def actions(node):
    if "Action" not in node.get_interfaces():
        return []
    count = Atspi.Action.get_n_actions(node)
    return [Atspi.Action.get_action_name(node, i) for i in range(count)]


def role(node):
    """The node's role by its short name; AT-SPI 2.46 calls a push button "push-button", later
    releases "button", for the same role."""
    if node.get_role() == Atspi.Role.PUSH_BUTTON:
        return "push-button"
    return node.get_role().value_nick


def nodes(node, depth=0):
    yield depth, node
    for index in range(node.get_child_count()):
        yield from nodes(node.get_child_at_index(index), depth + 1)


def main():
    app = application(sys.argv[1])
    if len(sys.argv) == 2:
        for depth, node in nodes(app):
            line = f"{'  ' * depth}{role(node)} {node.get_name()!r}"
            if actions(node):
                line += " actions: " + ",".join(actions(node))
            print(line)
        return
    _, _, verb, name = sys.argv
    if verb != "press":
        sys.exit(f"unknown request {verb!r}")
    for _, node in nodes(app):
        if node.get_role() == Atspi.Role.PUSH_BUTTON and node.get_name() == name:
            Atspi.Action.do_action(node, 0)
            return
    sys.exit(f"no push button named {name!r}")


main()
