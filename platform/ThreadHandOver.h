#pragma once

#include <functional>
#include <mutex>

#include <QObject>
#include <QPointer>

// Work handed to a worker thread of Qt's pool, and an answer handed back to the thread of a
// QObject, so that ThreadSanitizer can follow both hand-overs. Qt orders them by its own locks
// (the pool's queue, a thread's posted-event list), which the sanitizer cannot see: Qt is built
// without it, and its mutexes are futexes. Without these, every capture handed to the pool and
// back is reported as a data race although Qt orders it.

/// Runs `work` on a thread of Qt's global pool. Everything the calling thread did before the
/// call happens before `work` starts. Any thread.
void runOnPool(std::function<void()> work);

/// One answer from a worker thread to the thread of `context`. Made on the context's thread;
/// the worker calls send() once, and the answer then runs on the context's thread on a later
/// turn of its event loop, and not at all once the context is gone. Deletes itself after that
/// turn. The answer and what it carries go over through mutex_, which the sanitizer sees.
class ThreadReply final : public QObject {
    Q_OBJECT
public:
    explicit ThreadReply(QObject* context);

    /// Worker thread, once. The reply must not be touched afterwards.
    void send(std::function<void()> answer);

private:
    /// Context's thread: runs the answer if the context is still there.
    Q_INVOKABLE void receive();

    std::mutex mutex_;
    std::function<void()> answer_; ///< guarded by mutex_
    QPointer<QObject> context_;    ///< context's thread alone
};
