// The program's rules for the files it touches, in one place: what may be
// read (regular files, or "-" for standard input), what may be written (a
// regular file or a new name; a symbolic link is followed to its target),
// that no output is one of the inputs or another output (by device and
// inode, not by spelling), and that a result only ever appears whole: it is
// written under a temporary name beside the destination, renamed on success
// and removed on failure, on an exception and on SIGINT, SIGTERM, SIGHUP or
// SIGXFSZ.
#pragma once

#include <signal.h>

#include <cstdint>
#include <string>
#include <vector>

#include "frontend/Settings.h"
#include "platform/posix_paths.h"

namespace scancolor::frontend {

// "-" stands for standard input (as IN) and standard output (as OUT).
bool IsStdStream(const std::string& path);

// All of `bytes` to `fd`; false with "cannot write PATH: reason".
bool WriteBytes(int fd, const std::string& bytes, const std::string& path, std::string& error);

// The folder part of a path ("." for a bare name) and the name part: the
// library's own rule for where a temporary file goes.
using scancolor::platform::BaseOf;
using scancolor::platform::FolderOf;

// One line on why `path` cannot be read as an input, or true. A FIFO, a
// device, a socket or a folder is refused without being opened, so that
// nothing blocks; "-" is accepted.
bool CheckInput(const std::string& path, std::string& error);

// One line on why `path` cannot be written, or true: it must name a regular
// file (through any symbolic links) or a new name in an existing folder, and
// a file this process may not write by its mode (0444, or another user's
// 0644; for root, a file nobody may write) only with `force` (--force, which
// each request carries in its RunSettings).
bool CheckOutput(const std::string& path, std::string& error, bool force = false);

// Every input and output checked as above, then every output against every
// input and every other output by file identity. Called before anything is
// written; the first problem is the one reported. 0, or the exit status: a
// file that cannot be used is a failure (1), two names for one file a usage
// error (2). `run` is the request's: --force lets a write-protected output
// be replaced; under --skip-existing such an output is left to the writer,
// because a complete one is skipped, not written (an incomplete one is
// refused there, when its temporary file would be made).
int CheckFiles(const std::vector<std::string>& inputs, const std::vector<std::string>& outputs,
               std::string& error, const RunSettings& run = RunSettings());
// The same as a Status: the one rule every front end asks whether its
// outputs may be written.
Status CheckFiles(const std::vector<std::string>& inputs, const std::vector<std::string>& outputs,
                  const RunSettings& run = RunSettings());

// Whether two names are one file: by device and inode when it exists, by
// its folder's identity and its name when it is a new name (the rule
// CheckFiles applies to every pair).
bool SameFile(const std::string& a, const std::string& b);

// Where a write to `path` really goes: the target of a symbolic link (so the
// target is replaced, not the link), `path` itself otherwise.
std::string WriteTarget(const std::string& path);

// Standard input read whole into memory (a TIFF reader needs to seek), as a
// path that readers open like any file. Standard input is read once; later
// calls return the same path.
bool StdinAsFile(std::string& path, std::string& error);

// A temporary file for one result, beside its destination and named for it
// (".OUT.tif.scancolor-tmp-XXXXXX", the name cut short when it would not fit
// a folder entry), or in memory for standard output. It is removed when the
// object goes (on failure or an exception) unless Commit() moved it into
// place, and by the signal handlers if the program is stopped. A replaced
// file's mode, and its owner where the process may set it, carry over.
class TempFile {
 public:
  TempFile() = default;
  ~TempFile();
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;

  // Creates the file for `destination` ("-": standard output), refused as
  // CheckOutput refuses it; `force` is the request's --force.
  bool Create(const std::string& destination, std::string& error, bool force = false);
  int Fd() const { return fd_; }
  // A name that opens the temporary file (for libtiff's messages and reopening).
  const std::string& Path() const { return path_; }
  // Closes the file (checking the close) and renames it over the destination,
  // or copies it to standard output.
  bool Commit(std::string& error);

 private:
  bool CopyToStdout(std::string& error);
  void Discard();

  std::string destination_, path_;
  int fd_ = -1;
  int slot_ = -1;
  bool toStdout_ = false;
};

// For the tests only: when the environment names a FIFO in
// SCANCOLOR_TEST_HOLD, the first call in a run opens it for reading, which
// waits until the test has opened it for writing, then waits until the test
// writes a byte or closes it. The TIFF writer calls it once a result's
// temporary file holds the header and a first strip, so that a test stops a
// run halfway through writing whatever the machine's speed. Without the
// variable it does nothing.
void HoldForTest();

// Whether a stopping signal has arrived: from then on a file that fails
// fails because of the stop, which its handler says in one line, so front
// ends say nothing more.
bool Stopping();

// The first stopping signal that arrived, 0 for none: a program that was
// stopped ends with 128 + that signal once its main thread has summed up.
int StopSignal();

// Marks a temporary file or folder made elsewhere for removal by the signal
// handlers; the returned slot is given back with ForgetTemporary once it is
// gone. -1 only when no memory is left for the table (TempFile then makes
// no file at all).
int RememberTemporary(const std::string& path, bool folder);
void ForgetTemporary(int slot);

// Holds back SIGINT, SIGTERM and SIGHUP (and SIGXFSZ when asked) in the
// calling thread for as long as it lives. A thread started meanwhile keeps
// them held for good, so that only the main thread runs the handlers for
// those (ThreadGroup starts every thread so); SIGXFSZ, which the system sends
// to the thread that wrote past the limit, is never held for good.
class StopsHeld {
 public:
  explicit StopsHeld(bool sizeLimitToo = false);
  ~StopsHeld();
  StopsHeld(const StopsHeld&) = delete;
  StopsHeld& operator=(const StopsHeld&) = delete;

 private:
  sigset_t old_;
};

// Installs the SIGINT, SIGTERM, SIGHUP and SIGXFSZ handlers: the first stop
// forbids any new temporary file and every one still there is removed (the
// size limit with one line on why); the run then winds down (Stopping(),
// StopSignal()). A second SIGINT, SIGTERM or SIGHUP ends the program at
// once by that signal.
void InstallSignalCleanup();

}  // namespace scancolor::frontend
