/*
 * Keeps one process-wide flag, false at first, that has no lock.
 */
#include "ui/observable.h"

namespace ostrel {
namespace {
bool queued = false;
}

bool notificationsQueued() { return queued; }
void setNotificationsQueued(bool value) { queued = value; }

}  // namespace ostrel
