// Turns at a document's memory gate. Renders and text extractions of one document run side
// by side and hold their memory shares in one gate (MemoryGate), so a page may be refused
// memory only because its siblings hold it. Such a page is not given up at once: it takes
// the document alone (every render in flight finishes first, none starts meanwhile) and
// runs once more, so that only a page that does not fit by itself counts as incomplete.
//
// Every render and extraction holds a shared turn while it runs; the lone retry holds the
// exclusive one. A turn is taken before any other lock of the document and holds no data,
// so it never waits on a lock that a holder of a turn waits for.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace quarnel {

class RenderTurns
{
public:
    RenderTurns() = default;
    RenderTurns(const RenderTurns&) = delete;
    RenderTurns& operator=(const RenderTurns&) = delete;

    // A shared turn: waits while a page runs alone or waits to.
    void enter_shared()
    {
        std::unique_lock lock(m_mutex);
        m_changed.wait(lock, [&] { return !m_alone && m_waitingAlone == 0; });
        ++m_shared;
    }
    void leave_shared()
    {
        std::lock_guard lock(m_mutex);
        if (--m_shared == 0)
            m_changed.notify_all();
    }
    // The exclusive turn: waits until no other render runs.
    void enter_alone()
    {
        std::unique_lock lock(m_mutex);
        ++m_waitingAlone;
        m_changed.wait(lock, [&] { return !m_alone && m_shared == 0; });
        --m_waitingAlone;
        m_alone = true;
    }
    void leave_alone()
    {
        std::lock_guard lock(m_mutex);
        m_alone = false;
        m_changed.notify_all();
    }
    // Pages waiting to run alone, for tests that hold a turn to order a retry.
    std::uint32_t waiting_alone() const
    {
        std::lock_guard lock(m_mutex);
        return m_waitingAlone;
    }

    // Runs attempt(retry) in a shared turn and, when it set retry (the gate refused it
    // memory its siblings held), once more alone; the last attempt's result.
    template <typename Attempt>
    auto run(Attempt&& attempt)
    {
        bool retry = false;
        auto result = [&] {
            Shared turn(*this);
            return attempt(retry);
        }();
        if (retry) {
            Alone turn(*this);
            result = attempt(retry);
        }
        return result;
    }

    class Shared
    {
    public:
        explicit Shared(RenderTurns& turns) : m_turns(turns) { m_turns.enter_shared(); }
        ~Shared() { m_turns.leave_shared(); }
        Shared(const Shared&) = delete;
        Shared& operator=(const Shared&) = delete;

    private:
        RenderTurns& m_turns;
    };
    class Alone
    {
    public:
        explicit Alone(RenderTurns& turns) : m_turns(turns) { m_turns.enter_alone(); }
        ~Alone() { m_turns.leave_alone(); }
        Alone(const Alone&) = delete;
        Alone& operator=(const Alone&) = delete;

    private:
        RenderTurns& m_turns;
    };

private:
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    std::uint32_t m_shared = 0;
    std::uint32_t m_waitingAlone = 0;
    bool m_alone = false;
};

}  // namespace quarnel
