#pragma once

class QThreadPool;

// Thread pools that live as long as the process (made once, never deleted), so that work
// queued late, even at exit, still has threads to run on. Their idle threads end on their
// own after the pool's expiry time, at a moment nobody chooses. A program that wants an
// orderly end (no thread of its own starting or ending while it inspects the whole
// process, as a leak check does) calls joinAll() once nothing queues work on them any
// more.
class LingeringPools
{
public:
    // Makes a pool that is never deleted and that joinAll() reaches. Thread-safe.
    static QThreadPool* make(int maxThreadCount);

    // Waits for every task of every such pool and joins their threads; the pools stay
    // usable and start threads again when given work. Call once nothing queues work on
    // them any more (their own tasks included), on the GUI thread.
    static void joinAll();
};
