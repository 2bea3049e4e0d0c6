#include "platform/screencast/WaitCanceller.h"

#include <cerrno>
#include <cstdint>

#include <sys/eventfd.h>
#include <unistd.h>

WaitCanceller::WaitCanceller() : descriptor_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

WaitCanceller::~WaitCanceller() {
    if (descriptor_ >= 0) ::close(descriptor_);
}

void WaitCanceller::cancel() noexcept {
    if (cancelled_.exchange(true, std::memory_order_acq_rel)) return;
    if (descriptor_ < 0) return;
    // The counter stays non-zero (nobody reads it), so the descriptor stays readable.
    const uint64_t one = 1;
    while (::write(descriptor_, &one, sizeof one) < 0 && errno == EINTR) {
    }
}
