#pragma once
// The last line of defence of every server thread. A handler that fails should drop only its
// connection, and the sessions catch what they can at their own boundary; whatever still
// escapes a handler (a timer's, a posted job's) is logged here and the thread goes back to its
// io_context instead of ending the process. Asio lets a thread re-enter run() after a handler
// threw, without restart(), and the other threads are not disturbed meanwhile.

#include <pthread.h>

#include <boost/asio/io_context.hpp>
#include <exception>
#include <string>
#include <string_view>

#include "platform/log.h"

namespace brindle::server {

// Names this thread for top -H, perf and gdb ("brindle-match", ...); the kernel keeps 15
// characters.
inline void NameThisThread(std::string_view name) {
  const std::string shortName(name.substr(0, 15));
  pthread_setname_np(pthread_self(), shortName.c_str());
}

// Runs `io` on this thread until it is stopped or out of work. `who` names the server in the
// log ("web", "match server").
inline void RunIoContext(boost::asio::io_context& io, std::string_view who) {
  for (;;) {
    try {
      io.run();
      return;
    } catch (const std::exception& failure) {
      LogError(std::string(who) + ": a handler failed and was dropped: " + failure.what());
    } catch (...) {
      LogError(std::string(who) + ": a handler failed with an unknown exception and was dropped");
    }
  }
}

}  // namespace brindle::server
