/*
 * Turns an environment into the paths where a spare waits, decides whether two environments would
 * start the same window, and packs a request into bytes and back. Path, opt-out and comparison all
 * read variables through valueIn. A receiver calls requestLength on its growing buffer until that
 * gives a length, then hands exactly that many bytes to decodeRequest, which checks the header
 * again the same way. Nothing is kept between calls, and only makeSpareFolder touches the file
 * system.
 */
#include "core/handover.h"

#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>

namespace ostrel {
namespace {

constexpr std::string_view kMagic = "OSTREL";
constexpr char kVersion = 1;
// Magic, version byte and payload length: 6 + 1 + 4 = 11 bytes.
constexpr size_t kHeader = kMagic.size() + 1 + 4;

// Lowest byte first whatever the machine's own order: 258 goes out as 02 01 00 00. takeU32 must
// match.
void appendU32(std::string& out, uint32_t value) {
  for (int shift = 0; shift < 32; shift += 8) out += char((value >> shift) & 0xFF);
}

// Reads a number at `at`, moving past it; none past the end.
std::optional<uint32_t> takeU32(std::string_view bytes, size_t& at) {
  // The subtraction is unsigned, so callers must keep `at` within bytes; on failure `at` stays
  // where it was.
  if (bytes.size() - at < 4) return std::nullopt;
  uint32_t value = 0;
  // The cast through uint8_t keeps a byte of 0x80 or more from being sign-extended into the higher
  // bits.
  for (int i = 0; i < 4; ++i) value |= uint32_t(uint8_t(bytes[at + size_t(i)])) << (8 * i);
  at += 4;
  return value;
}

std::string_view nameOf(std::string_view entry) { return entry.substr(0, entry.find('=')); }

// A display variable's value as part of a file name: letters, digits, '.',
// '_' and '-' as they are, any other byte as %XX.
std::string escaped(std::string_view value) {
  // ":0" becomes "%3A0". A "/" becomes "%2F", so a value cannot add a folder level, and "%" is
  // itself escaped, so two different values never give the same text.
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (const char c : value) {
    const auto byte = uint8_t(c);
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
        c == '_' || c == '-') {
      out += c;
    } else {
      out += '%';
      out += kHex[byte >> 4];
      out += kHex[byte & 0xF];
    }
  }
  return out;
}

}  // namespace

// The first entry of that name wins. "NAME=" gives an empty value, while an entry without "="
// counts as not set, which is what the size test sorts out. The view points into env, so it must
// not outlive it.
std::optional<std::string_view> valueIn(const Environment& env, std::string_view name) {
  for (const std::string& entry : env) {
    if (nameOf(entry) == name && entry.size() > name.size()) {
      return std::string_view(entry).substr(name.size() + 1);
    }
  }
  return std::nullopt;
}

std::optional<SparePlace> sparePlace(const Environment& env) {
  const std::string_view runtime = valueIn(env, "XDG_RUNTIME_DIR").value_or("");
  const std::string_view wayland = valueIn(env, "WAYLAND_DISPLAY").value_or("");
  const std::string_view x11 = valueIn(env, "DISPLAY").value_or("");
  if (!runtime.starts_with('/') || (wayland.empty() && x11.empty())) return std::nullopt;
  const std::string folder = std::string(runtime) + "/ostrel";
  // With wayland-0 and :0 the name is "waylandwayland-0-x%3A0". An unset variable and an empty one
  // give the same name.
  const std::string display = "wayland" + escaped(wayland) + "-x" + escaped(x11);
  SparePlace place{folder, folder + "/" + display + ".socket", folder + "/" + display + ".lock"};
  // sun_path also has to hold the closing null byte, so a path that exactly fills it is already
  // too long.
  if (place.socket.size() >= sizeof(sockaddr_un::sun_path)) return std::nullopt;
  return place;
}

// A folder that already exists goes through the same checks as a new one, and is turned down
// rather than changed when they fail. lstat does not follow a symbolic link, so a link in the
// folder's place fails the directory test.
bool makeSpareFolder(const std::string& folder) {
  if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return false;
  struct stat st;
  return lstat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == geteuid() &&
         (st.st_mode & 077) == 0;
}

// Any non-empty value turns spares off, even "0"; an empty one counts as unset.
bool sparesWanted(const Environment& env) {
  return valueIn(env, "OSTREL_NO_SPARE").value_or("").empty();
}

// The tokens are ruled out first, because XDG_ACTIVATION_TOKEN would otherwise match the XDG_
// prefix below.
bool readAtStart(std::string_view name) {
  // A token that one start was given for the window system, and then spent.
  if (name == "XDG_ACTIVATION_TOKEN" || name == "DESKTOP_STARTUP_ID") return false;
  // Keep the declared size equal to the number of prefixes: a larger one leaves an empty view at
  // the end, and every name starts with an empty prefix.
  static constexpr std::array<std::string_view, 8> kPrefixes = {
      "XDG_", "QT_", "LC_", "FONTCONFIG_", "ASAN_", "LSAN_", "UBSAN_", "MALLOC_"};
  static constexpr std::array<std::string_view, 20> kNames = {"DISPLAY",
                                                              "WAYLAND_DISPLAY",
                                                              "WAYLAND_SOCKET",
                                                              "XAUTHORITY",
                                                              "HOME",
                                                              "LANG",
                                                              "LANGUAGE",
                                                              "DBUS_SESSION_BUS_ADDRESS",
                                                              "XMODIFIERS",
                                                              "XCURSOR_THEME",
                                                              "XCURSOR_SIZE",
                                                              "XCURSOR_PATH",
                                                              "DESKTOP_SESSION",
                                                              "GNOME_DESKTOP_SESSION_ID",
                                                              "KDE_FULL_SESSION",
                                                              "KDE_SESSION_VERSION",
                                                              "SESSION_MANAGER",
                                                              "LD_PRELOAD",
                                                              "LD_LIBRARY_PATH",
                                                              "GLIBC_TUNABLES"};
  return std::find(kNames.begin(), kNames.end(), name) != kNames.end() ||
         std::any_of(kPrefixes.begin(), kPrefixes.end(),
                     [name](std::string_view prefix) { return name.starts_with(prefix); });
}

bool sameStart(const Environment& spare, const Environment& caller) {
  // One pass sees only the names its first argument lists, hence the two directions: a QT_
  // variable set in the caller alone passes the first and fails the second, where its value meets
  // none.
  const auto agrees = [](const Environment& one, const Environment& other) {
    return std::all_of(one.begin(), one.end(), [&one, &other](const std::string& entry) {
      const std::string_view name = nameOf(entry);
      return !readAtStart(name) || valueIn(one, name) == valueIn(other, name);
    });
  };
  return agrees(spare, caller) && agrees(caller, spare);
}

std::string encodeRequest(const HandoverRequest& request) {
  std::string payload;
  appendU32(payload, uint32_t(request.umask));
  appendU32(payload, uint32_t(request.environment.size()));
  for (const std::string& entry : request.environment) {
    appendU32(payload, uint32_t(entry.size()));
    payload += entry;
  }
  // The payload is built first because its length goes into the header. A single entry "A=b" makes
  // 4 + 4 + 4 + 3 = 15 payload bytes, 26 in all.
  std::string out(kMagic);
  out += kVersion;
  appendU32(out, uint32_t(payload.size()));
  return out + payload;
}

std::optional<size_t> requestLength(std::string_view received) {
  const std::string_view header = received.substr(0, kHeader);
  const std::string_view expected = std::string_view(kMagic.data(), kMagic.size());
  // Compares as many bytes as have arrived, so "OST" is still good and a wrong first byte is
  // refused at once.
  if (!expected.starts_with(header.substr(0, std::min(header.size(), kMagic.size())))) {
    return std::nullopt;
  }
  if (header.size() > kMagic.size() && header[kMagic.size()] != kVersion) return std::nullopt;
  if (header.size() < kHeader) return size_t(0);
  size_t at = kMagic.size() + 1;
  const uint32_t payload = *takeU32(header, at);
  // Testing against the limit less the header keeps the returned total within kMaxRequest.
  if (payload > kMaxRequest - kHeader) return std::nullopt;
  return kHeader + payload;
}

std::optional<HandoverRequest> decodeRequest(std::string_view bytes) {
  const std::optional<size_t> length = requestLength(bytes);
  // Zero means the header is still incomplete. Bytes beyond the announced length are refused as
  // well.
  if (!length || *length == 0 || *length != bytes.size()) return std::nullopt;
  size_t at = kHeader;
  const auto mask = takeU32(bytes, at);
  const auto count = takeU32(bytes, at);
  if (!mask || !count || *mask > 0777) return std::nullopt;
  HandoverRequest request{{}, mode_t(*mask)};
  // The count is not used to reserve memory: each round takes at least four bytes, so a count that
  // is too high ends at a missing size.
  for (uint32_t i = 0; i < *count; ++i) {
    const auto size = takeU32(bytes, at);
    // Compared with what is left, so that a huge size cannot overflow a sum with `at`.
    if (!size || bytes.size() - at < *size) return std::nullopt;
    std::string entry(bytes.substr(at, *size));
    at += *size;
    // A null byte inside an entry would cut it short wherever it is used as a C string.
    if (entry.find('=') == std::string::npos || entry.find('\0') != std::string::npos) {
      return std::nullopt;
    }
    request.environment.push_back(std::move(entry));
  }
  // Catches a count too low for the payload, which leaves bytes over.
  if (at != bytes.size()) return std::nullopt;
  return request;
}

}  // namespace ostrel
