#include "platform/ThreadHandOver.h"

#include <QRunnable>
#include <QThreadPool>

#if defined(__SANITIZE_THREAD__)
#define GLIMMERFRAME_TSAN_ANNOTATIONS 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define GLIMMERFRAME_TSAN_ANNOTATIONS 1
#endif
#endif

#ifdef GLIMMERFRAME_TSAN_ANNOTATIONS
#include <sanitizer/tsan_interface.h>
#endif

namespace {

#ifdef GLIMMERFRAME_TSAN_ANNOTATIONS
// Stands for the pool's queue, whose one mutex orders every start() with every later take of
// a task from the queue, whatever thread takes it.
char poolQueue;

void queued() { __tsan_release(&poolQueue); }
void takenFromQueue() { __tsan_acquire(&poolQueue); }
#else
void queued() {}
void takenFromQueue() {}
#endif

} // namespace

void runOnPool(std::function<void()> work) {
    // The task is made here, before the release, so that its making is ordered too; it touches
    // `work` only after the acquire.
    QRunnable* task = QRunnable::create([work = std::move(work)] {
        takenFromQueue();
        work();
    });
    queued();
    QThreadPool::globalInstance()->start(task);
}

ThreadReply::ThreadReply(QObject* context) : context_(context) {
    if (context) moveToThread(context->thread());
}

void ThreadReply::send(std::function<void()> answer) {
    // The call is posted under the lock: receive(), which deletes the reply, takes the lock
    // after it, so the sanitizer sees this thread done with the reply before it goes. By name,
    // so that what travels through Qt's event queue is made inside Qt and not here.
    std::lock_guard lock(mutex_);
    answer_ = std::move(answer);
    QMetaObject::invokeMethod(this, "receive", Qt::QueuedConnection);
}

void ThreadReply::receive() {
    std::function<void()> answer;
    {
        std::lock_guard lock(mutex_);
        answer = std::move(answer_);
    }
    if (context_ && answer) answer();
    delete this;
}
