// The command `ostrel`. It asks the spare of its display to be its window;
// when none answers in time, or the spare refuses, it becomes the window
// itself: the window program, with nothing of this one left. It loads no
// toolkit, so that asking costs a few milliseconds.
#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>

#include "core/handover.h"

extern char** environ;

namespace {

using ostrel::Message;

// How long a spare has to say whether it takes the start: time to check the
// caller's world, on a busy machine. One that says nothing by then is not
// waited for.
constexpr int kAnswerWaitMs = 150;

int signalPipe[2] = {-1, -1};

void onSignal(int signal) {
  const auto byte = char(signal);
  [[maybe_unused]] const auto written = write(signalPipe[1], &byte, 1);
}

ostrel::Environment currentEnvironment() {
  ostrel::Environment env;
  for (char** entry = environ; *entry != nullptr; ++entry) env.emplace_back(*entry);
  return env;
}

mode_t currentUmask() {
  const mode_t mask = umask(0);
  umask(mask);
  return mask;
}

bool sendAll(int fd, const char* data, size_t size) {
  while (size > 0) {
    const ssize_t sent = send(fd, data, size, MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) continue;
    if (sent <= 0) return false;
    data += sent;
    size -= size_t(sent);
  }
  return true;
}

// Go alone; a signal with its number.
bool sendMessage(int fd, Message message, char signal = 0) {
  const char bytes[2] = {char(message), signal};
  return sendAll(fd, bytes, message == Message::Signal ? 2 : 1);
}

// The request, with the standard streams and the working folder as
// descriptors on its first byte.
bool sendRequest(int connection, const std::string& request) {
  const int cwd = open(".", O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (cwd < 0) return false;
  const int fds[ostrel::kHandedDescriptors] = {0, 1, 2, cwd};
  char control[CMSG_SPACE(sizeof fds)] = {};
  iovec first{const_cast<char*>(request.data()), 1};
  msghdr message{};
  message.msg_iov = &first;
  message.msg_iovlen = 1;
  message.msg_control = control;
  message.msg_controllen = sizeof control;
  cmsghdr* rights = CMSG_FIRSTHDR(&message);
  rights->cmsg_level = SOL_SOCKET;
  rights->cmsg_type = SCM_RIGHTS;
  rights->cmsg_len = CMSG_LEN(sizeof fds);
  std::memcpy(CMSG_DATA(rights), fds, sizeof fds);
  ssize_t sent;
  while ((sent = sendmsg(connection, &message, MSG_NOSIGNAL)) < 0 && errno == EINTR) {
  }
  close(cwd);
  return sent == 1 && sendAll(connection, request.data() + 1, request.size() - 1);
}

// One byte from the connection within the time given; none at its end, at
// an error, or when the time has passed.
std::optional<char> receive(int connection, int timeoutMs) {
  pollfd ready{connection, POLLIN, 0};
  int polled;
  while ((polled = poll(&ready, 1, timeoutMs)) < 0 && errno == EINTR) {
  }
  char byte;
  if (polled <= 0 || recv(connection, &byte, 1, 0) != 1) return std::nullopt;
  return byte;
}

// The signals that end a cold window in order go to the spare's window;
// they come through a pipe, so that the wait below sees them.
bool forwardSignals() {
  if (pipe2(signalPipe, O_CLOEXEC) != 0) return false;
  struct sigaction action {};
  action.sa_handler = onSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (const int signal : {SIGINT, SIGTERM, SIGHUP}) sigaction(signal, &action, nullptr);
  return true;
}

// Stays until the window ends: its exit status; 1 when it ended without
// saying so.
int followWindow(int connection) {
  for (;;) {
    pollfd ready[2] = {{connection, POLLIN, 0}, {signalPipe[0], POLLIN, 0}};
    if (poll(ready, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return 1;
    }
    if ((ready[1].revents & POLLIN) != 0) {
      char signal;
      if (read(signalPipe[0], &signal, 1) == 1) sendMessage(connection, Message::Signal, signal);
    }
    if (ready[0].revents != 0) {
      const std::optional<char> message = receive(connection, 0);
      if (message != char(Message::Ended)) return 1;
      const std::optional<char> status = receive(connection, -1);
      return status ? uint8_t(*status) : 1;
    }
  }
}

// The window's exit status, when the spare took the start.
std::optional<int> askSpare(const ostrel::Environment& env) {
  const std::optional<ostrel::SparePlace> place = ostrel::sparePlace(env);
  if (!place) return std::nullopt;
  const int connection = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (connection < 0) return std::nullopt;
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, place->socket.c_str(), place->socket.size() + 1);
  const bool asked =
      connect(connection, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 &&
      sendRequest(connection, ostrel::encodeRequest({env, currentUmask()}));
  if (asked && receive(connection, kAnswerWaitMs) == char(Message::Ready) && forwardSignals() &&
      sendMessage(connection, Message::Go)) {
    return followWindow(connection);
  }
  close(connection);
  return std::nullopt;
}

// The window program, beside this one as the build and the package lay
// them out.
std::string windowProgram() {
  char self[PATH_MAX];
  const ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
  if (length <= 0) return OSTREL_WINDOW_PROGRAM;
  std::string path(self, size_t(length));
  return path.substr(0, path.rfind('/') + 1) + OSTREL_WINDOW_PROGRAM;
}

}  // namespace

// No command-line argument is read.
int main() {
  const ostrel::Environment env = currentEnvironment();
  if (ostrel::sparesWanted(env)) {
    if (const std::optional<int> status = askSpare(env)) return *status;
  }
  const std::string program = windowProgram();
  char name[] = "ostrel";
  char* const argv[] = {name, nullptr};
  execv(program.c_str(), argv);
  std::fprintf(stderr, "ostrel: %s: %s\n", program.c_str(), std::strerror(errno));
  return 1;
}
