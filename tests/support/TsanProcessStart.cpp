// Built into every program of a ThreadSanitizer build configured with
// GLIMMERFRAME_TSAN_FORKED_CHILDREN, and only there.
//
// Qt starts a child process (QProcess) with clone(CLONE_VM | CLONE_VFORK): until it execs, the
// child runs in the parent's memory. The sanitizer's clone interceptor then runs its bookkeeping
// for a freshly forked child inside that shared memory, on the state of the parent's calling
// thread: afterwards that thread's unlocks no longer publish what it wrote, and every later
// hand-over from it through a mutex is reported as a data race. This definition comes before the
// sanitizer's in the symbol lookup and starts such a child with a copy of the parent's memory, as
// fork() does, so the sanitizer's view of the parent stays whole. Called by whichever thread
// starts a process.
#include <cstdarg>

#include <dlfcn.h>
#include <sched.h>
#include <sys/types.h>

extern "C" int clone(int (*function)(void*), void* stack, int flags, void* argument, ...) noexcept {
    va_list rest;
    va_start(rest, argument);
    auto* parentTid = va_arg(rest, pid_t*);
    void* tls = va_arg(rest, void*);
    auto* childTid = va_arg(rest, pid_t*);
    va_end(rest);
    using Clone = int (*)(int (*)(void*), void*, int, void*, ...);
    static const auto next = reinterpret_cast<Clone>(dlsym(RTLD_NEXT, "clone"));
    if ((flags & CLONE_VM) && (flags & CLONE_VFORK) && !(flags & CLONE_THREAD)) flags &= ~(CLONE_VM | CLONE_VFORK);
    return next(function, stack, flags, argument, parentTid, tls, childTid);
}
