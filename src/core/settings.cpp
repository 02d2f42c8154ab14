#include "core/settings.h"

namespace ostrel {

std::string lastFileDir;
std::string lastFolderDir;

}  // namespace ostrel
