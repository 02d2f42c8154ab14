#pragma once

class QWidget;

namespace ostrel {

// What lets the window have the focus as it comes, for a window made ahead
// as much as for one made now. Window managers that prevent focus stealing
// give a new window the focus only when its user time is later than the
// user's last input elsewhere; a launcher hands on a startup id (X) or an
// activation token (Wayland) that the desktop gave for this start.

// On X: takes a fresh time from the server, which Qt gives the window as
// its user time when it maps it; the time Qt has may be from long before.
void freshenUserTime(QWidget* window);

// Before the window is shown: on X, a startup id that Qt did not take as
// the application object was made (it came with a start handed over) is
// the window's. Taken out of the environment, so no started program sees it.
void takeStartupId(QWidget* window);

// Once the window is shown: on X, the desktop is told that the start the id
// stood for is complete; on Wayland, the window asks to be activated with
// the token it was given, which Qt then takes out of the environment.
void completeStart(QWidget* window);

}  // namespace ostrel
