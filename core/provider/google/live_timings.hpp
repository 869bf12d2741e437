// Every time limit of the live translation client in one place, so tests can run the slow paths
// (setup time-out, silence, conflict waits) in milliseconds. Production uses the defaults.
#pragma once

#include <chrono>

namespace quillon::google {

struct LiveTimings {
  // Whole connection attempt: resolve, TCP, TLS and the upgrade.
  std::chrono::milliseconds connect{30000};
  // How often the stop flag is looked at while connecting.
  std::chrono::milliseconds connect_poll{250};
  // From the sent setup message to the first check that gives up on setupComplete.
  std::chrono::milliseconds setup{30000};
  // A session without any server item for this long ends.
  std::chrono::milliseconds silence{60000};
  // How often every wait of a session (setup, sends, the session loop, retry waits) looks at
  // the stop flag: a stop is seen within about this long.
  std::chrono::milliseconds tick{250};
  // Limit on each sent message (setup, agent text, audio pieces).
  std::chrono::milliseconds send{30000};
  // Limit on closing the connection after a session.
  std::chrono::milliseconds close{5000};
  // Wait before a retry after a conflict: base, then twice the base.
  std::chrono::milliseconds retry_base{1000};
};

}  // namespace quillon::google
