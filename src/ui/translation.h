#pragma once

namespace ostrel {

// Qt's own texts (the entries' context menus) in Chinese. Reading Qt's
// catalogue is start-up work that the first frame does not need, so it is
// loaded once, as soon as the first context menu is asked for, by mouse or by
// the menu key; without the catalogue they stay English. Needs the
// application object.
void translateOnFirstMenu();

}  // namespace ostrel
