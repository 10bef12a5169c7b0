#pragma once
// Long walks over values poll the interpreter's signal handlers, so that
// Ctrl-C stops them. A handler that raised (KeyboardInterrupt, or whatever a
// Python handler raises) leaves its exception pending; the walk then unwinds
// with Interrupted, and the Python boundary hands that exception on unchanged.
#include <cstdint>
#include <exception>

namespace vantrel {

namespace detail {
// How many Interrupted objects live on this thread: one is thrown and not yet handled.
inline thread_local int interrupts_alive [[gnu::tls_model("initial-exec")]] = 0;
}

class Interrupted : public std::exception {
 public:
  Interrupted() noexcept { ++detail::interrupts_alive; }
  Interrupted(const Interrupted&) noexcept : std::exception() { ++detail::interrupts_alive; }
  Interrupted& operator=(const Interrupted&) = delete;
  ~Interrupted() override { --detail::interrupts_alive; }
  const char* what() const noexcept override { return "interrupted by a signal handler"; }
};

// Whether an Interrupted is on its way on this thread (thrown, not yet
// handled): write guards then leave their lock unpoisoned, since operations
// poll only before they change anything.
inline bool interrupt_unwinding() noexcept { return detail::interrupts_alive > 0; }


// Runs the signal handlers; true when one raised (its exception is pending).
// For walks that end with an error value instead of Interrupted.
bool signals_pending();

// Runs the signal handlers (the interpreter does so on its main thread only)
// under the interpreter lock; throws Interrupted when one raised.
void poll_signals();

// Counts the steps of one walk and polls every 2^Shift of them: small steps
// (a node of a type, a token) poll seldom, large ones (an operation of a
// query, a row) often, so that either answers within milliseconds.
template <unsigned Shift>
class SignalPollEvery {
 public:
  void step() {
    if (++steps_ % interval == 0) poll_signals();
  }
  // Whether this step is one to poll at (for walks that report a request to
  // stop as an error value: see signals_pending).
  bool due() noexcept { return ++steps_ % interval == 0; }

 private:
  static constexpr std::uint32_t interval = 1u << Shift;
  std::uint32_t steps_ = 0;
};

using SignalPoll = SignalPollEvery<14>;

}  // namespace vantrel
