// SPDX-License-Identifier: MIT
// A wake-up that one thread gives and another waits for in poll, next to its other
// file descriptors: an eventfd whose counter is set by wake() and cleared by clear().
#pragma once

#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdint>

namespace win32 {

class WakeEvent {
  public:
    WakeEvent() = default;
    WakeEvent(const WakeEvent&) = delete;
    WakeEvent& operator=(const WakeEvent&) = delete;
    ~WakeEvent() {
        if (fd_ >= 0) close(fd_);
    }

    // The descriptor to poll for POLLIN; -1 when it could not be made.
    int fd() const { return fd_; }

    void wake() {
        const uint64_t one = 1;
        if (write(fd_, &one, sizeof one) < 0) return;  // the counter is already set
    }
    void clear() {
        uint64_t count;
        if (read(fd_, &count, sizeof count) < 0) return;  // nothing was pending
    }

  private:
    const int fd_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
};

}  // namespace win32
