"""Moves a top-level X window, as a user dragging it would.

    xwindow.py move <window id> <x> <y>

Runs under /usr/bin/python3 with PyGObject (python3-gi, gir1.2-gtk-3.0) on
the display named by DISPLAY.
"""
import os
import sys

import gi

gi.require_version('Gdk', '3.0')
gi.require_version('GdkX11', '3.0')
from gi.repository import Gdk, GdkX11  # noqa: E402


def main():
    if len(sys.argv) != 5 or sys.argv[1] != 'move':
        sys.exit(__doc__)
    display = Gdk.Display.open(os.environ['DISPLAY'])
    window = GdkX11.X11Window.foreign_new_for_display(display, int(sys.argv[2], 0))
    window.move(int(sys.argv[3]), int(sys.argv[4]))
    display.sync()


if __name__ == '__main__':
    main()
