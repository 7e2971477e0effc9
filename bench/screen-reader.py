#!/usr/bin/python3
# Stands in for a screen reader on the accessibility bus: it listens to the
# events Orca listens to, so that the program sends them, and asks each
# event's object its name, role and description, as Orca does before it speaks.
import sys

import pyatspi

EVENTS = [
    "focus:",
    "window:activate",
    "object:state-changed",
    "object:children-changed",
    "object:property-change",
    "object:active-descendant-changed",
    "object:selection-changed",
    "object:text-changed",
    "object:text-caret-moved",
    "object:row-inserted",
    "object:row-deleted",
    "object:model-changed",
    "object:visible-data-changed",
]

heard = 0


def listen(event):
    global heard
    heard += 1
    try:
        source = event.source
        source.name, source.getRoleName(), source.description
    except Exception:
        pass


pyatspi.Registry.registerEventListener(listen, *EVENTS)
print("screen reader listening", flush=True)
sys.stdout.flush()
pyatspi.Registry.start()
