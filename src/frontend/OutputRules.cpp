#include "frontend/OutputRules.h"

#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <new>

namespace scancolor::frontend {

namespace {

std::string Errno(int e) { return std::strerror(e); }

// "a FIFO", "a folder", ... for the refusals.
const char* KindOf(mode_t mode) {
  if (S_ISDIR(mode)) return "a folder";
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISSOCK(mode)) return "a socket";
  if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
  return "not a regular file";
}

// ---- Temporary files the signal handlers remove ------------------------------
// Slots of plain character arrays, because a signal handler may neither
// allocate nor take a lock. They come in blocks made on demand and never
// freed, so that the handler walks every slot there is however many files
// are in flight; a slot is published only once its name is complete.
enum SlotState : int { kFree, kFilling, kFile, kFolder };
constexpr int kSlotsPerBlock = 64;
constexpr int kBlocks = 1024;  // 65,536 files in flight, far above any thread count
struct Slot {
  std::atomic<int> state{kFree};
  char path[PATH_MAX];
};
struct SlotBlock {
  Slot slots[kSlotsPerBlock];
};
std::atomic<SlotBlock*> g_blocks[kBlocks];

// Set by the first stopping signal: from then on no temporary is created,
// so that the handler's one walk finds every one there will ever be.
std::atomic<bool> g_stopping{false};
std::atomic<bool> g_told{false};
// The first stopping signal, for the exit status the main thread gives.
std::atomic<int> g_stopSignal{0};

void RemoveAll(int kind) {
  for (auto& b : g_blocks) {
    SlotBlock* block = b.load();
    if (!block) continue;
    for (Slot& s : block->slots) {
      if (s.state.load() != kind) continue;
      if (kind == kFolder) {
        ::rmdir(s.path);
      } else {
        ::unlink(s.path);
      }
    }
  }
}

// The signals that stop a run: from a user or the system (INT, TERM, HUP),
// which only the main thread takes, and the file size limit (XFSZ), which
// comes to whichever thread wrote past it.
const int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP};
const int kAllStops[] = {SIGINT, SIGTERM, SIGHUP, SIGXFSZ};

// Temporary files being created and not yet remembered. A thread creating
// one holds every stopping signal meanwhile, so the handler only ever waits
// here for other threads, which a few instructions later remember their
// file or, seeing the stop, create none.
std::atomic<int> g_creating{0};

// Whether the owner of `st` meant it not to be written: no write permission
// for this process by its mode bits. Root may write anything, so for root it
// is a file nobody may write (0444 and the like).
bool WriteProtected(const std::string& path, const struct stat& st) {
  if (::geteuid() == 0) return (st.st_mode & 0222) == 0;
  return ::faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) != 0 && errno == EACCES;
}

// The name of a temporary result: ".NAME.scancolor-tmp-XXXXXX" beside it,
// so that a leftover says whose it was; for a name too long for that, the
// name is cut so the temporary still fits a folder entry.
constexpr char kTempSuffix[] = ".scancolor-tmp-XXXXXX";
std::string TemporaryName(const std::string& folder, const std::string& base) {
  constexpr size_t kRoom = NAME_MAX - 1 - (sizeof kTempSuffix - 1);
  return folder + "/." + base.substr(0, kRoom) + kTempSuffix;
}

// The replaced file's mode and, where this process may give them, its owner
// and group, so that a result replaces a file without widening or narrowing
// who may use it. Set-id bits are not carried: a result is data.
void KeepModeAndOwner(int fd, const std::string& destination) {
  struct stat st;
  if (::stat(destination.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return;
  // When the owner is not ours to give, the group at least, if it is ours;
  // otherwise the result is this process's own, as a new file would be.
  const bool given =
      ::fchown(fd, st.st_uid, st.st_gid) == 0 || ::fchown(fd, uid_t(-1), st.st_gid) == 0;
  (void)given;
  ::fchmod(fd, st.st_mode & 0777);
}

void Say(const char* text) {
  size_t n = std::strlen(text);
  while (n > 0) {
    const ssize_t w = ::write(STDERR_FILENO, text, n);
    if (w <= 0) return;
    text += w;
    n -= size_t(w);
  }
}

// Only what is safe in a handler: a flag, the removals, one write. The
// work in flight then fails (its temporary is gone and no new one can be
// made), the threads take no further file, and the main thread sums up and
// ends with 128 + the signal (StopSignal). A second stop from the user ends
// the program at once, by that signal.
extern "C" void CleanUpAndStop(int sig) {
  const int saved = errno;
  const bool again = g_stopping.exchange(true);
  while (g_creating.load() > 0) {
  }
  RemoveAll(kFile);  // files first: a folder goes only once it is empty
  RemoveAll(kFolder);
  int none = 0;
  g_stopSignal.compare_exchange_strong(none, sig);
  // The size limit ends a run that nobody asked to stop: one line says why.
  // Every later write past it fails the same way and says nothing.
  if (sig == SIGXFSZ) {
    if (!g_told.exchange(true))
      Say("scancolor: stopped: a file reached the size limit (ulimit -f); no partial result was "
          "left\n");
  } else if (again) {
    ::signal(sig, SIG_DFL);
    ::raise(sig);
  }
  errno = saved;
}

// The identity of a file that exists, or of a new name in a folder that
// exists (that folder's identity and the name).
struct FileId {
  dev_t dev = 0;
  ino_t ino = 0;
  std::string name;
  bool operator==(const FileId& o) const { return dev == o.dev && ino == o.ino && name == o.name; }
  // An order, so that a batch of many files is checked by lookups, not by
  // comparing every pair.
  bool operator<(const FileId& o) const {
    if (dev != o.dev) return dev < o.dev;
    if (ino != o.ino) return ino < o.ino;
    return name < o.name;
  }
};

bool IdentityOf(const std::string& path, FileId& id) {
  struct stat st;
  if (::stat(path.c_str(), &st) == 0) {
    id = FileId{st.st_dev, st.st_ino, ""};
    return true;
  }
  if (::stat(FolderOf(path).c_str(), &st) != 0) return false;
  id = FileId{st.st_dev, st.st_ino, BaseOf(path)};
  return true;
}

// The identity of a standard stream redirected to or from a regular file.
bool IdentityOfStream(int fd, FileId& id) {
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return false;
  id = FileId{st.st_dev, st.st_ino, ""};
  return true;
}

int AnonymousFile(const char* name) {
#ifdef MFD_CLOEXEC
  return ::memfd_create(name, MFD_CLOEXEC);
#else
  (void)name;
  errno = ENOSYS;
  return -1;
#endif
}

std::string FdPath(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

bool WriteAllFd(int fd, const char* p, size_t n) {
  while (n > 0) {
    const ssize_t w = ::write(fd, p, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    p += w;
    n -= size_t(w);
  }
  return true;
}

}  // namespace

bool WriteBytes(int fd, const std::string& bytes, const std::string& path, std::string& error) {
  errno = ENOSPC;  // a write of 0 bytes sets none
  if (WriteAllFd(fd, bytes.data(), bytes.size())) return true;
  error = "cannot write " + path + ": " + Errno(errno);
  return false;
}

bool IsStdStream(const std::string& path) { return path == "-"; }

bool CheckInput(const std::string& path, std::string& error) {
  if (IsStdStream(path)) return true;
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) {
    error = "cannot open " + path + ": " + Errno(errno);
    return false;
  }
  if (!S_ISREG(st.st_mode)) {
    error = "cannot read " + path + ": it is " + KindOf(st.st_mode) + ", not a regular file";
    return false;
  }
  return true;
}

bool CheckOutput(const std::string& path, std::string& error, bool force) {
  if (IsStdStream(path)) return true;
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) {
    if (errno != ENOENT) {
      error = "cannot write " + path + ": " + Errno(errno);
      return false;
    }
    const std::string folder = FolderOf(path);
    if (::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
      error = "cannot write " + path + ": there is no folder " + folder;
      return false;
    }
    return true;
  }
  if (S_ISLNK(st.st_mode) && ::stat(path.c_str(), &st) != 0) {
    error = "cannot write " + path + ": it is a symbolic link to nothing";
    return false;
  }
  if (!S_ISREG(st.st_mode)) {
    error = "cannot write " + path + ": it is " + KindOf(st.st_mode) + ", not a regular file";
    return false;
  }
  if (!force && WriteProtected(path, st)) {
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", unsigned(st.st_mode & 07777));
    error = "cannot write " + path + ": it is write-protected (mode " + mode +
            "); give --force to replace it";
    return false;
  }
  return true;
}

int CheckFiles(const std::vector<std::string>& inputs, const std::vector<std::string>& outputs,
               std::string& error, const RunSettings& run) {
  int stdinUses = 0, stdoutUses = 0;
  std::map<FileId, const std::string*> seenIn, seenOut;
  static const std::string kStdin = "standard input", kStdout = "standard output";
  for (const std::string& in : inputs) {
    if (!CheckInput(in, error)) return Status::kFailure;
    FileId id;
    if (IsStdStream(in) ? (++stdinUses, IdentityOfStream(STDIN_FILENO, id)) : IdentityOf(in, id))
      seenIn.emplace(id, IsStdStream(in) ? &kStdin : &in);
  }
  if (stdinUses > 1) {
    error = "standard input ('-') can be read only once";
    return Status::kUsage;
  }
  for (const std::string& out : outputs) {
    // A protected output under --skip-existing may be complete and left as
    // it is; whether it is written at all is known only per file, so the
    // writer refuses it then.
    if (!CheckOutput(out, error, run.force || run.skipExisting)) return Status::kFailure;
    if (IsStdStream(out) && ++stdoutUses > 1) {
      error = "only one result can go to standard output ('-')";
      return Status::kUsage;
    }
    // Standard output redirected into an input would overwrite it as well.
    FileId id;
    if (!(IsStdStream(out) ? IdentityOfStream(STDOUT_FILENO, id) : IdentityOf(out, id))) continue;
    const std::string& shown = IsStdStream(out) ? kStdout : out;
    if (const auto in = seenIn.find(id); in != seenIn.end()) {
      error = "the output '" + shown + "' is the input '" + *in->second + "'";
      return Status::kUsage;
    }
    if (const auto other = seenOut.find(id); other != seenOut.end()) {
      error = "the outputs '" + *other->second + "' and '" + shown + "' name the same file";
      return Status::kUsage;
    }
    seenOut.emplace(id, &shown);
  }
  return 0;
}

bool SameFile(const std::string& a, const std::string& b) {
  FileId ia, ib;
  if (!IdentityOf(a, ia) || !IdentityOf(b, ib)) return a == b;
  return ia == ib;
}

Status CheckFiles(const std::vector<std::string>& inputs, const std::vector<std::string>& outputs,
                  const RunSettings& run) {
  std::string error;
  const int code = CheckFiles(inputs, outputs, error, run);
  return Status{code, code == 0 ? std::string() : error};
}

std::string WriteTarget(const std::string& path) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return path;
  char* real = ::realpath(path.c_str(), nullptr);
  if (!real) return path;
  std::string target = real;
  std::free(real);
  return target;
}

bool StdinAsFile(std::string& path, std::string& error) {
  static std::string held;
  if (!held.empty()) {
    path = held;
    return true;
  }
  const int fd = AnonymousFile("scancolor-stdin");
  if (fd < 0) {
    error = "cannot hold standard input: " + Errno(errno);
    return false;
  }
  char chunk[1 << 16];
  for (;;) {
    const ssize_t n = ::read(STDIN_FILENO, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      error = "cannot read standard input: " + Errno(errno);
      ::close(fd);
      return false;
    }
    if (n == 0) break;
    if (!WriteAllFd(fd, chunk, size_t(n))) {
      error = "cannot hold standard input: " + Errno(errno);
      ::close(fd);
      return false;
    }
  }
  held = FdPath(fd);  // kept open for the rest of the run
  path = held;
  return true;
}

// ---- TempFile ---------------------------------------------------------------

TempFile::~TempFile() { Discard(); }

bool TempFile::Create(const std::string& destination, std::string& error, bool force) {
  if (IsStdStream(destination)) {
    fd_ = AnonymousFile("scancolor-stdout");
    if (fd_ < 0) {
      error = "cannot hold the result for standard output: " + Errno(errno);
      return false;
    }
    toStdout_ = true;
    path_ = FdPath(fd_);
    return true;
  }
  if (!CheckOutput(destination, error, force)) return false;
  destination_ = WriteTarget(destination);
  const std::string folder = FolderOf(destination_);
  std::string name = TemporaryName(folder, BaseOf(destination_));
  {
    // A stop between creating the file and remembering it would leave it.
    const StopsHeld held(true);
    ++g_creating;
    if (g_stopping.load()) {
      error = "the run is being stopped";
    } else {
      fd_ = ::mkstemp(&name[0]);
      if (fd_ >= 0) {
        slot_ = RememberTemporary(name, false);
        if (slot_ < 0) {
          // Unremembered, a stop would leave it: it is not made at all.
          ::unlink(name.c_str());
          ::close(fd_);
          fd_ = -1;
          errno = EMFILE;
        }
      }
      if (fd_ < 0) error = "cannot create a file in " + folder + ": " + Errno(errno);
    }
    --g_creating;
  }
  if (fd_ < 0) return false;
  path_ = name;
  // mkstemp makes the file private; a result file gets the usual mode.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  ::fchmod(fd_, 0666 & ~mask);
  return true;
}

bool TempFile::CopyToStdout(std::string& error) {
  if (::lseek(fd_, 0, SEEK_SET) != 0) {
    error = "cannot write to standard output: " + Errno(errno);
    return false;
  }
  char chunk[1 << 16];
  for (;;) {
    const ssize_t n = ::read(fd_, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n == 0) return true;
    if (n < 0 || !WriteAllFd(STDOUT_FILENO, chunk, size_t(n))) {
      error = "cannot write to standard output: " + Errno(errno);
      return false;
    }
  }
}

bool TempFile::Commit(std::string& error) {
  if (toStdout_) {
    const bool ok = CopyToStdout(error);
    Discard();
    return ok;
  }
  const int fd = fd_;
  fd_ = -1;
  KeepModeAndOwner(fd, destination_);
  if (::close(fd) != 0) {
    error = "cannot write " + destination_ + ": " + Errno(errno);
    Discard();
    return false;
  }
  if (::rename(path_.c_str(), destination_.c_str()) != 0) {
    error = "cannot replace " + destination_ + ": " + Errno(errno);
    Discard();
    return false;
  }
  ForgetTemporary(slot_);
  slot_ = -1;
  path_.clear();
  return true;
}

void TempFile::Discard() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  if (!toStdout_ && !path_.empty()) ::unlink(path_.c_str());
  ForgetTemporary(slot_);
  slot_ = -1;
  path_.clear();
}

// ---- The tests' hold ---------------------------------------------------------

bool Stopping() { return g_stopping.load(); }

int StopSignal() { return g_stopSignal.load(); }

void HoldForTest() {
  static std::atomic<bool> held{false};
  const char* fifo = std::getenv("SCANCOLOR_TEST_HOLD");
  if (fifo == nullptr || *fifo == '\0' || held.exchange(true)) return;
  int fd;
  // A stop ends the wait: the run then ends by itself.
  while ((fd = ::open(fifo, O_RDONLY | O_CLOEXEC)) < 0 && errno == EINTR && !Stopping()) {
  }
  if (fd < 0) return;
  // Polled, not read at once: a stop that comes between two calls, not
  // during one, must end the wait too.
  for (;;) {
    pollfd ready{fd, POLLIN, 0};
    if (::poll(&ready, 1, 20) > 0) {
      char byte;
      while (::read(fd, &byte, 1) < 0 && errno == EINTR) {
      }
      break;
    }
    if (Stopping()) break;
  }
  ::close(fd);
}

// ---- Signal cleanup ----------------------------------------------------------

StopsHeld::StopsHeld(bool sizeLimitToo) {
  sigset_t stops;
  sigemptyset(&stops);
  for (int sig : kStopSignals) sigaddset(&stops, sig);
  if (sizeLimitToo) sigaddset(&stops, SIGXFSZ);
  pthread_sigmask(SIG_BLOCK, &stops, &old_);
}

StopsHeld::~StopsHeld() { pthread_sigmask(SIG_SETMASK, &old_, nullptr); }

int RememberTemporary(const std::string& path, bool folder) {
  if (path.size() >= PATH_MAX) return -1;
  for (int b = 0; b < kBlocks; ++b) {
    SlotBlock* block = g_blocks[b].load();
    if (!block) {
      // A new block for whoever gets there first; a loser's goes again.
      auto* made = new (std::nothrow) SlotBlock;
      if (!made) return -1;
      SlotBlock* expected = nullptr;
      if (g_blocks[b].compare_exchange_strong(expected, made)) {
        block = made;
      } else {
        delete made;
        block = expected;
      }
    }
    for (int i = 0; i < kSlotsPerBlock; ++i) {
      Slot& slot = block->slots[i];
      int expected = kFree;
      if (!slot.state.compare_exchange_strong(expected, kFilling)) continue;
      std::memcpy(slot.path, path.c_str(), path.size() + 1);
      slot.state.store(folder ? kFolder : kFile);
      return b * kSlotsPerBlock + i;
    }
  }
  return -1;
}

void ForgetTemporary(int slot) {
  if (slot < 0 || slot >= kBlocks * kSlotsPerBlock) return;
  SlotBlock* block = g_blocks[slot / kSlotsPerBlock].load();
  if (block) block->slots[slot % kSlotsPerBlock].state.store(kFree);
}

void InstallSignalCleanup() {
  struct sigaction sa;
  std::memset(&sa, 0, sizeof sa);
  sa.sa_handler = CleanUpAndStop;
  sigemptyset(&sa.sa_mask);
  for (int sig : kAllStops) sigaddset(&sa.sa_mask, sig);
  for (int sig : kAllStops) ::sigaction(sig, &sa, nullptr);
}

}  // namespace scancolor::frontend
