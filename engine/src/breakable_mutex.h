// A mutex that remembers a fault. When an EngineFault (or any exception but an allocation
// failure in a section that vouches for its data, BreakableLock::run) unwinds through a
// section holding it, the lock is released and marked broken for good: the data it
// guards may be half-changed, so every later holder is told and answers its failure
// value instead of trusting them.
#pragma once

#include <atomic>
#include <exception>
#include <mutex>
#include <new>

namespace quarnel {

class BreakableMutex
{
public:
    bool broken() const { return m_broken.load(std::memory_order_acquire); }

private:
    friend class BreakableLock;
    std::mutex m_mutex;
    std::atomic<bool> m_broken{false};
};

// Holds a BreakableMutex for a scope. Check usable() before touching the guarded data.
class BreakableLock
{
public:
    explicit BreakableLock(BreakableMutex& mutex)
        : m_mutex(mutex), m_lock(mutex.m_mutex), m_exceptions(std::uncaught_exceptions())
    {
    }
    ~BreakableLock()
    {
        if (std::uncaught_exceptions() > m_exceptions && !m_spared)
            m_mutex.m_broken.store(true, std::memory_order_release);
    }
    BreakableLock(const BreakableLock&) = delete;
    BreakableLock& operator=(const BreakableLock&) = delete;

    bool usable() const { return !m_mutex.broken(); }

    // Runs section while the lock is held. An allocation failure inside it propagates
    // without breaking the lock: a section run this way changes its data only through
    // steps that leave them as they were when an allocation fails (one insertion at a
    // time, or a move after every allocation), so running out of memory on one page fails
    // that operation alone. Any other exception breaks the lock as usual.
    template <typename Section>
    decltype(auto) run(Section&& section)
    {
        try {
            return section();
        } catch (const std::bad_alloc&) {
            m_spared = true;
            throw;
        }
    }

private:
    BreakableMutex& m_mutex;
    std::lock_guard<std::mutex> m_lock;
    int m_exceptions;
    bool m_spared = false;
};

}  // namespace quarnel
