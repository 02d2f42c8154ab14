#pragma once
#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ostrel {

// How the command `ostrel` hands its start to a spare: a window process made
// ahead for the display, all but mapped, that waits on a socket of its own.
// The command sends a request with its descriptors; the spare answers
// whether it can be the window the command would have started; only when
// the command then says go does the spare show, as the command's own
// window: so a command that gave up waiting starts cold, and never meets a
// second window.

// The environment as "NAME=value" strings, in the order given.
using Environment = std::vector<std::string>;

// The value of a variable of env; none when it is not set.
std::optional<std::string_view> valueIn(const Environment& env, std::string_view name);

// Where the spare of a display waits: a socket and a lock in a folder of
// the user's own below XDG_RUNTIME_DIR, named after the display variables.
struct SparePlace {
  std::string folder;
  std::string socket;
  std::string lock;
};
// None without XDG_RUNTIME_DIR or a display, or where the socket's path
// would be too long for one.
std::optional<SparePlace> sparePlace(const Environment& env);
// Makes the folder, mode 0700, when it is missing; whether it is then the
// user's own, with no access for anyone else.
bool makeSpareFolder(const std::string& folder);

// Whether spares are to be made and asked: OSTREL_NO_SPARE turns them off.
bool sparesWanted(const Environment& env);

// Whether a variable is read once as a process starts, by Qt, by Ostrel or
// by the libraries they load (display, locale, XDG_, QT_, fontconfig, HOME,
// the session bus, the input method, ...): a spare made with another value
// would not be the window a cold start makes. PATH is read afresh for each
// use, and a start's own token for the window system counts as none.
bool readAtStart(std::string_view name);
// Whether a spare made in `spare` can stand in for a start in `caller`: the
// variables read at start are the same, set or not.
bool sameStart(const Environment& spare, const Environment& caller);

// What the command hands over, besides its standard streams and its working
// folder, which go as descriptors.
struct HandoverRequest {
  Environment environment;
  mode_t umask = 022;
};

// The request as it goes over the socket: a versioned header, its length,
// and the umask and environment.
std::string encodeRequest(const HandoverRequest& request);
// Of the bytes of a request received so far: how many the whole request
// has, once the header is in (0 before); none for a header that is not one
// of this version, or a length beyond kMaxRequest.
std::optional<size_t> requestLength(std::string_view received);
// A whole request; none for one cut short, malformed or too long.
std::optional<HandoverRequest> decodeRequest(std::string_view bytes);

inline constexpr size_t kMaxRequest = 1 << 20;
// The descriptors that go with the request: standard input, output and
// error, then the working folder.
inline constexpr int kHandedDescriptors = 4;

// The one-byte messages that follow the request: the spare's answer, the
// command's go, a signal the command was sent (its number follows), the
// window's end (its exit status follows).
enum class Message : char {
  Ready = 'R',
  Refused = 'N',
  Go = 'G',
  Signal = 'S',
  Ended = 'E',
};

}  // namespace ostrel
