// Threads that are always joined, and that leave the stopping signals to
// the main thread. A thread the system cannot give (a memory
// or process limit) is reported as false instead of ending the program, and
// the ones already started are joined when the group goes, even while an
// exception passes.
#pragma once

#include <exception>
#include <functional>
#include <thread>
#include <utility>
#include <vector>

#include "frontend/OutputRules.h"

namespace scancolor::frontend {

class ThreadGroup {
 public:
  ThreadGroup() = default;
  ~ThreadGroup() { JoinAll(); }
  ThreadGroup(const ThreadGroup&) = delete;
  ThreadGroup& operator=(const ThreadGroup&) = delete;

  // Runs `fn` on a new thread; false (nothing started) when none is to be had.
  bool Start(std::function<void()> fn) {
    const StopsHeld held;  // the new thread inherits them held
    try {
      threads_.emplace_back(std::move(fn));
      return true;
    } catch (const std::exception&) {
      return false;
    }
  }
  size_t Size() const { return threads_.size(); }

  void JoinAll() {
    for (auto& t : threads_) {
      if (t.joinable()) t.join();
    }
    threads_.clear();
  }

 private:
  std::vector<std::thread> threads_;
};

}  // namespace scancolor::frontend
