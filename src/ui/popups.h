#pragma once

class QObject;

namespace ostrel {

class HeldKeys;

// While a popup is open (an entry's context menu, say), the window system
// sends it the keys and the clicks; those made just before it closed still
// reach it when it is gone, where they would be lost. They go on: a key to
// the window the popup belongs to, a click to the window under the pointer.
// The repeats of a held key are dropped. It goes with its owner.
void passOnInputOfClosedPopups(QObject* owner, const HeldKeys& keys);

}  // namespace ostrel
