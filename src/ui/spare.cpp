#include "ui/spare.h"

#include <fcntl.h>
#include <fontconfig/fontconfig.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <QDBusConnection>
#include <QEventLoop>
#include <QSocketNotifier>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <system_error>
#include <thread>
#include <vector>

#include "core/launch.h"

extern char** environ;

namespace ostrel {
namespace {

// How long a command has to send its request, and the checks of it to come
// back; a command that has had its answer, to say go.
constexpr std::chrono::milliseconds kRequestWait{1000};
constexpr std::chrono::milliseconds kCheckWait{100};
constexpr std::chrono::milliseconds kGoWait{5000};

Environment currentEnvironment() {
  Environment env;
  for (char** entry = environ; *entry != nullptr; ++entry) env.emplace_back(*entry);
  return env;
}

// The program this process runs, by its path and as it was at start.
struct OwnProgram {
  std::string path;
  dev_t device = 0;
  ino_t inode = 0;
};

OwnProgram& ownProgram() {
  static OwnProgram program;
  return program;
}

bool programReplaced() {
  const OwnProgram& own = ownProgram();
  struct stat st;
  return stat(own.path.c_str(), &st) != 0 || st.st_dev != own.device || st.st_ino != own.inode;
}

// The environment's strings stay for the life of the process, as putenv()
// wants them.
void replaceEnvironment(const Environment& env) {
  static std::deque<std::string> kept;
  clearenv();
  for (const std::string& entry : env) {
    kept.push_back(entry);
    putenv(kept.back().data());
  }
}

void sendMessage(int socket, Message message, char detail = 0) {
  const char bytes[2] = {char(message), detail};
  const size_t size = message == Message::Ended ? 2 : 1;
  [[maybe_unused]] const ssize_t sent = send(socket, bytes, size, MSG_NOSIGNAL);
}

void closeAll(const std::vector<int>& descriptors) {
  for (const int fd : descriptors) close(fd);
}

enum class Verdict { Ready, Refused, Stale };

}  // namespace

// One command's request, read, checked and answered.
struct Spare::Asking {
  enum class Stage { Reading, Checking, Answered };

  int socket;
  QSocketNotifier notifier;
  QTimer deadline;
  std::string bytes;
  std::vector<int> descriptors;
  std::optional<HandoverRequest> request;
  Stage stage = Stage::Reading;

  Asking(int socket, QObject* parent)
      : socket(socket), notifier(socket, QSocketNotifier::Read, parent) {
    deadline.setSingleShot(true);
  }
  ~Asking() {
    if (socket >= 0) close(socket);
    closeAll(descriptors);
  }
};

HandedStart::HandedStart(HandoverRequest request, std::array<int, kHandedDescriptors> descriptors,
                         int connection)
    : request(std::move(request)), descriptors(descriptors), socket(connection) {}

HandedStart::~HandedStart() {
  close(socket);
  for (const int fd : descriptors) {
    if (fd >= 0) close(fd);
  }
}

void HandedStart::enter() {
  umask(request.umask);
  replaceEnvironment(request.environment);
  for (int stream = 0; stream < 3; ++stream) dup2(descriptors[size_t(stream)], stream);
  for (int& fd : descriptors) fd = (close(fd), -1);
}

void HandedStart::ended(int status) const { sendMessage(socket, Message::Ended, char(status)); }

std::unique_ptr<Spare> Spare::claim() {
  const Environment env = currentEnvironment();
  const std::optional<SparePlace> place = sparePlace(env);
  if (!sparesWanted(env) || !place || !makeSpareFolder(place->folder)) return nullptr;
  const int lock = open(place->lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (lock < 0) return nullptr;
  if (flock(lock, LOCK_EX | LOCK_NB) != 0) {
    close(lock);
    return nullptr;
  }
  // Waiting, it pins no mount.
  if (chdir("/") != 0) return nullptr;
  return std::unique_ptr<Spare>(new Spare(*place, lock));
}

Spare::Spare(SparePlace place, int lock)
    : place(std::move(place)), lock(lock), environment(currentEnvironment()) {}

Spare::~Spare() {
  if (listening >= 0) {
    close(listening);
    unlink(place.socket.c_str());
  }
  if (lock >= 0) close(lock);
}

std::unique_ptr<HandedStart> Spare::wait(Inbox answers, StillCurrent current,
                                         std::function<void()> asking) {
  inbox.emplace(std::move(answers));
  stillCurrent = std::move(current);
  requestCame = std::move(asking);
  listening = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, place.socket.c_str(), place.socket.size() + 1);
  // The lock is this spare's: a socket left there is a dead spare's.
  unlink(place.socket.c_str());
  if (listening < 0 ||
      bind(listening, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
      listen(listening, 4) != 0) {
    return nullptr;
  }
  incoming = new QSocketNotifier(listening, QSocketNotifier::Read, this);
  connect(incoming, &QSocketNotifier::activated, this, &Spare::accept);
  QDBusConnection::sessionBus().connect("org.a11y.Bus", "/org/a11y/bus",
                                        "org.freedesktop.DBus.Properties", "PropertiesChanged",
                                        this, SLOT(screenReaderChanged()));
  QEventLoop waiting;
  loop = &waiting;
  waiting.exec();
  loop = nullptr;
  return std::move(taken);
}

void Spare::screenReaderChanged() {
  if (loop != nullptr) loop->quit();
}

// Only the user's own commands, one at a time: another command asking
// meanwhile is refused, and starts cold.
void Spare::accept() {
  const int connection = accept4(listening, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
  if (connection < 0) return;
  ucred peer{};
  socklen_t size = sizeof peer;
  if (getsockopt(connection, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0 || peer.uid != geteuid()) {
    close(connection);
    return;
  }
  if (asking) {
    sendMessage(connection, Message::Refused);
    close(connection);
    return;
  }
  asking = std::make_unique<Asking>(connection, this);
  connect(&asking->notifier, &QSocketNotifier::activated, this, &Spare::read);
  connect(&asking->deadline, &QTimer::timeout, this, &Spare::drop);
  asking->deadline.start(kRequestWait);
}

void Spare::read() {
  if (asking->stage == Asking::Stage::Answered) return takeGo();
  char buffer[65536];
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * kHandedDescriptors * 2)];
  for (;;) {
    iovec part{buffer, sizeof buffer};
    msghdr message{};
    message.msg_iov = &part;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    const ssize_t got = recvmsg(asking->socket, &message, MSG_DONTWAIT | MSG_CMSG_CLOEXEC);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
    for (cmsghdr* c = CMSG_FIRSTHDR(&message); c != nullptr; c = CMSG_NXTHDR(&message, c)) {
      if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_RIGHTS) continue;
      const size_t count = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
      for (size_t i = 0; i < count; ++i) {
        int fd;
        std::memcpy(&fd, CMSG_DATA(c) + i * sizeof(int), sizeof fd);
        asking->descriptors.push_back(fd);
      }
    }
    if (got <= 0 || (message.msg_flags & MSG_CTRUNC) != 0) return drop();
    asking->bytes.append(buffer, size_t(got));
    switch (asking->stage) {
      case Asking::Stage::Reading: {
        const std::optional<size_t> length = requestLength(asking->bytes);
        if (!length) return answer(false, false);
        if (*length == 0 || asking->bytes.size() < *length) break;
        asking->request = decodeRequest(asking->bytes);
        if (!asking->request || asking->bytes.size() != *length ||
            asking->descriptors.size() != kHandedDescriptors) {
          return answer(false, false);
        }
        asking->bytes.clear();
        asking->stage = Asking::Stage::Checking;
        // The checks may have answered, and let the command go, already.
        return awaitGo();
      }
      // Nothing is to come before the answer.
      case Asking::Stage::Checking:
      case Asking::Stage::Answered: return drop();
    }
  }
}

// Go, or the command went: one byte, so that what follows it (a signal the
// command was sent at once) stays for the window.
void Spare::takeGo() {
  char go;
  ssize_t got;
  while ((got = recv(asking->socket, &go, 1, MSG_DONTWAIT)) < 0 && errno == EINTR) {
  }
  if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
  if (got != 1 || go != char(Message::Go)) return drop();
  const std::vector<int>& fds = asking->descriptors;
  finish(std::make_unique<HandedStart>(
      std::move(*asking->request),
      std::array<int, kHandedDescriptors>{fds[0], fds[1], fds[2], fds[3]},
      std::exchange(asking->socket, -1)));
}

// The checks that may wait on the outside world (the command's working
// folder, the program's file, fontconfig's files, the desktop's settings)
// run on a thread, for kCheckWait at most; one that does not come back in
// time leaves a thread behind, and the spare ends.
void Spare::awaitGo() {
  if (!sameStart(environment, asking->request->environment)) return answer(false, true);
  requestCame();
  const Inbox::Line::Ticket ticket = checks.draw();
  asking->deadline.disconnect();
  connect(&asking->deadline, &QTimer::timeout, this, [this] { answer(false, true); });
  asking->deadline.start(kCheckWait);
  const auto verdict = [cwd = asking->descriptors[3], stillCurrent = stillCurrent] {
    if (programReplaced() || FcConfigUptoDate(nullptr) == FcFalse || !stillCurrent()) {
      return Verdict::Stale;
    }
    return fchdir(cwd) == 0 ? Verdict::Ready : Verdict::Refused;
  };
  try {
    std::thread([verdict, inbox = *inbox, line = checks, ticket, this] {
      const Verdict found = verdict();
      inbox.answer(line, ticket,
                   [this, found] { answer(found == Verdict::Ready, found == Verdict::Stale); });
    }).detach();
  } catch (const std::system_error&) {
    answer(false, false);
  }
}

// The answer to the command; a spare that is not what a start would make
// now ends.
void Spare::answer(bool ready, bool end) {
  if (!asking) return;
  checks.draw();  // a check still under way is not wanted
  sendMessage(asking->socket, ready ? Message::Ready : Message::Refused);
  if (!ready) {
    drop();
    if (end && loop != nullptr) loop->quit();
    return;
  }
  asking->stage = Asking::Stage::Answered;
  asking->deadline.disconnect();
  connect(&asking->deadline, &QTimer::timeout, this, &Spare::drop);
  asking->deadline.start(kGoWait);
}

// The command went away or broke the protocol: the spare waits on, from the
// root again.
void Spare::drop() {
  checks.draw();
  asking.reset();
  [[maybe_unused]] const int back = chdir("/");
}

// The start is this process's now: no command can ask it again, and the
// display's next spare can be made.
void Spare::finish(std::unique_ptr<HandedStart> start) {
  asking->descriptors.clear();
  asking.reset();
  taken = std::move(start);
  delete std::exchange(incoming, nullptr);
  close(std::exchange(listening, -1));
  unlink(place.socket.c_str());
  close(std::exchange(lock, -1));
  if (loop != nullptr) loop->quit();
}

void noteOwnProgram() {
  char path[PATH_MAX];
  const ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
  struct stat st;
  if (length <= 0 || stat("/proc/self/exe", &st) != 0) return;
  ownProgram() = {std::string(path, size_t(length)), st.st_dev, st.st_ino};
}

void startSpare() {
  const Environment env = currentEnvironment();
  const std::optional<SparePlace> place = sparePlace(env);
  if (ownProgram().path.empty() || !sparesWanted(env) || !place ||
      !makeSpareFolder(place->folder)) {
    return;
  }
  const int lock = open(place->lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (lock < 0) return;
  const bool free = flock(lock, LOCK_EX | LOCK_NB) == 0;
  close(lock);
  if (free) spawnProgram(ownProgram().path, {"ostrel", "--spare"});
}

}  // namespace ostrel
