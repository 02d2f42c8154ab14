#pragma once

namespace ostrel {

// Qt's own texts (the entries' context menus, the pickers' labels and
// buttons) in Chinese. Reading Qt's catalogue is start-up work that the first
// frame does not need, so it is loaded once, just before the first of them is
// built; without the catalogue they stay English.
void translateQtTexts();

// Loads them as soon as the first context menu is asked for, by mouse or by
// the menu key. Needs the application object.
void translateOnFirstMenu();

}  // namespace ostrel
