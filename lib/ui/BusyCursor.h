#pragma once

namespace ui {

// The busy cursor over the program's windows for as long as it lives: while a
// command runs and while a listing's first rows are read.  Scopes nest.
class BusyCursor {
public:
    BusyCursor();
    ~BusyCursor();
    BusyCursor(const BusyCursor&) = delete;
    BusyCursor& operator=(const BusyCursor&) = delete;
};

// The ordinary cursor for as long as it lives, inside a busy one: a dialog
// that waits for the user is not the program being busy.
class WaitingForUser {
public:
    WaitingForUser();
    ~WaitingForUser();
    WaitingForUser(const WaitingForUser&) = delete;
    WaitingForUser& operator=(const WaitingForUser&) = delete;

private:
    bool m_overrides;
};

} // namespace ui
