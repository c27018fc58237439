/*
 * Checks that an out-of-range index throws EngineFault, and that an exception leaving a locked
 * section breaks its mutex while a normal exit or an exception caught inside does not.
 */
#include "breakable_mutex.h"
#include "fault.h"

#include <gtest/gtest.h>

#include <vector>

using namespace quarnel;

TEST(EngineFaults, CheckedAtThrowsTheEngineFault)
{
    std::vector<int> v{1, 2, 3};
    EXPECT_EQ(checked_at(v, 2), 3);
    EXPECT_THROW(checked_at(v, 3), EngineFault);
}

TEST(EngineFaults, FaultWhileLockedBreaksTheLockForGood)
{
    BreakableMutex mutex;
    {
        BreakableLock lock(mutex);
        EXPECT_TRUE(lock.usable());
    }
    EXPECT_FALSE(mutex.broken());
    try {
        BreakableLock lock(mutex);
        // Index 0 is already out of range here, so the throw unwinds through the lock before the
        // handler runs.
        std::vector<int> empty;
        checked_at(empty, 0);
    } catch (const EngineFault&) {
    }
    EXPECT_TRUE(mutex.broken());
    BreakableLock again(mutex);  // the mutex itself was released
    EXPECT_FALSE(again.usable());
}

TEST(EngineFaults, ExceptionHandledInsideTheSectionDoesNotBreakIt)
{
    BreakableMutex mutex;
    {
        BreakableLock lock(mutex);
        try {
            throw EngineFault("handled here");
        } catch (const EngineFault&) {
        }
    }
    EXPECT_FALSE(mutex.broken());
}
