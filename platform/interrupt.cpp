/*
 * One process-wide flag, set on request and never cleared here.
 */
#include "platform/interrupt.h"

#include <atomic>

namespace pilotrix {

namespace {
std::atomic<bool> gInterrupt{false};
// A lock taken inside a signal handler could deadlock.
static_assert(std::atomic<bool>::is_always_lock_free);
}  // namespace

void RequestInterrupt() { gInterrupt.store(true, std::memory_order_relaxed); }
bool InterruptRequested() { return gInterrupt.load(std::memory_order_relaxed); }

}  // namespace pilotrix
