#pragma once
#include <functional>
#include <string>

namespace ostrel {

// The two pickers: one chooses a file, the other a folder.
enum class PickerKind { File, Folder };

// Gets the chosen path, as its bytes.
using Picked = std::function<void(const std::string& path)>;

// Opens a picker over the window. It lists folders on a worker, so a file
// system that does not answer leaves its list empty, never the window
// frozen. It opens at remembered when that folder can be listed (a relative
// path is taken against the working folder), else where a picker of this
// run was last, else in the home folder.
//
// The file picker hands over a readable file, named in its list or typed;
// the folder picker hands over the folder it shows. Names are bytes from
// end to end, so a name that is not valid UTF-8 is picked exactly.
void openPicker(PickerKind kind, const std::string& remembered, Picked picked);

// Takes no more folder reads. Whether one is still at work.
bool stopPickers();

}  // namespace ostrel
