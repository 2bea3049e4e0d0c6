#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <thread>

#include <QObject>
#include <QPointer>
#include <QThreadPool>

#include "platform/ThreadHandOver.h"
#include "support/QtTestSupport.h"

namespace {

// Work on the pool sees what the caller wrote before (plain memory, no lock of ours: the
// ThreadSanitizer build reports a race if the hand-over is not stated), and the answer runs on
// the context's thread, or not at all once the context is gone; the reply goes either way.
TEST(ThreadHandOver, WorkSeesTheCallersWritesAndTheAnswerRunsOnlyWhileTheContextLives) {
    struct Case {
        const char* what;
        bool contextKept;
    };
    for (const Case& c : {Case{"context kept", true}, Case{"context gone before the answer", false}}) {
        SCOPED_TRACE(c.what);
        auto context = std::make_unique<QObject>();
        auto* reply = new ThreadReply(context.get());
        const QPointer<ThreadReply> replyWatch(reply);
        int written = 0;
        std::optional<int> answered;
        std::optional<std::thread::id> answeredOn;
        written = 42;
        runOnPool([reply, &written, &answered, &answeredOn] {
            const int seen = written;
            reply->send([seen, &answered, &answeredOn] {
                answered = seen;
                answeredOn = std::this_thread::get_id();
            });
        });
        QThreadPool::globalInstance()->waitForDone();
        if (!c.contextKept) context.reset();
        EXPECT_TRUE(waitUntil([&] { return replyWatch.isNull(); }));
        if (c.contextKept) {
            EXPECT_EQ(answered, 42);
            EXPECT_EQ(answeredOn, std::this_thread::get_id());
        } else {
            EXPECT_FALSE(answered);
        }
    }
}

} // namespace
