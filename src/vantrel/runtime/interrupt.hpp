#pragma once
// Long walks over values poll the interpreter's signal handlers, so that
// Ctrl-C stops them. A handler that raised (KeyboardInterrupt, or whatever a
// Python handler raises) leaves its exception pending; the walk then unwinds
// with Interrupted, and the Python boundary hands that exception on unchanged.
#include <cstdint>
#include <exception>

namespace vantrel {

class Interrupted : public std::exception {
 public:
  const char* what() const noexcept override { return "interrupted by a signal handler"; }
};

// Runs the signal handlers (the interpreter does so on its main thread only)
// under the interpreter lock; throws Interrupted when one raised.
void poll_signals();

// Counts the steps of one walk and polls every so many of them.
class SignalPoll {
 public:
  void step() {
    if (++steps_ % interval == 0) poll_signals();
  }

 private:
  static constexpr std::uint32_t interval = 1u << 14;
  std::uint32_t steps_ = 0;
};

}  // namespace vantrel
