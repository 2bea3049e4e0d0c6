// A portal request against a stand-in portal on the private session bus (the desktop's own
// portal does not run there): the answer it gives, a request it never answers (the timeout,
// and the request closed at the portal), and an answer sent by another client in its name.
#include <memory>
#include <optional>

#include <gtest/gtest.h>

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusContext>
#include <QDBusMessage>
#include <QDBusObjectPath>

#include "platform/portal/PortalRequest.h"
#include "support/QtTestSupport.h"

namespace {

// A Request object of the stand-in portal: notes that it was closed.
class StandInRequest final : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.Request")
public Q_SLOTS:
    void Close() { closed = true; }

public:
    bool closed = false;
};

// The portal's Screenshot method as the desktop's portal answers it: a Request object at the
// path made of the caller's name and handle_token. It answers the request only when told to.
// Its slots run on the main thread, as the bus delivers calls to the objects' thread.
class StandInPortal final : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.Screenshot")
public:
    explicit StandInPortal(QDBusConnection bus) : bus_(std::move(bus)) {}

public Q_SLOTS:
    QDBusObjectPath Screenshot(const QString&, const QVariantMap& options) {
        if (!handle.isEmpty()) bus_.unregisterObject(handle);
        handle = PortalRequest::requestPath(message().service(), options.value("handle_token").toString());
        request = std::make_unique<StandInRequest>();
        bus_.registerObject(handle, request.get(), QDBusConnection::ExportAllSlots);
        return QDBusObjectPath(handle);
    }

public:
    QString handle;
    std::unique_ptr<StandInRequest> request;

private:
    QDBusConnection bus_;
};

// The Response signal on a request's path, sent from `bus`.
void respond(QDBusConnection& bus, const QString& handle, uint code, const QVariantMap& results) {
    QDBusMessage response = QDBusMessage::createSignal(handle, Portal::requestInterface, QStringLiteral("Response"));
    response << code << results;
    bus.send(response);
}

class PortalRequestTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(portalBus.isConnected());
        ASSERT_TRUE(portalBus.registerObject(Portal::path, &portal, QDBusConnection::ExportAllSlots));
        ASSERT_TRUE(portalBus.registerService(Portal::service));
    }
    void TearDown() override {
        portalBus.unregisterService(Portal::service);
        portalBus.unregisterObject(Portal::path, QDBusConnection::UnregisterTree);
        QDBusConnection::disconnectFromBus(QStringLiteral("portal"));
        QDBusConnection::disconnectFromBus(QStringLiteral("impostor"));
    }

    // A screenshot request from this program's own connection.
    PortalRequest* ask(int timeoutMs) {
        return PortalRequest::call(
            QDBusConnection::sessionBus(), Portal::screenshotInterface, QStringLiteral("Screenshot"), {QString()}, {},
            &context, [this](const PortalResponse& response) { answer = response; }, timeoutMs);
    }

    QDBusConnection portalBus = QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("portal"));
    QDBusConnection impostorBus =
        QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("impostor"));
    StandInPortal portal{portalBus};
    QObject context;
    std::optional<PortalResponse> answer;
};

} // namespace

// The portal's own answer arrives with its code and results, whatever another client on the bus
// sent on the same path before it.
TEST_F(PortalRequestTest, OnlyThePortalsOwnResponseCounts) {
    struct Case {
        uint code;
        PortalResponse::Outcome outcome;
    };
    for (const Case& expected : {Case{0, PortalResponse::Outcome::success}, Case{1, PortalResponse::Outcome::cancelled},
                                 Case{2, PortalResponse::Outcome::ended}}) {
        answer.reset();
        portal.handle.clear();
        ask(10'000);
        ASSERT_TRUE(waitUntil([&] { return !portal.handle.isEmpty(); }));
        respond(impostorBus, portal.handle, 0, {{QStringLiteral("uri"), QStringLiteral("file:///etc/passwd")}});
        spinEventLoop(300);
        EXPECT_FALSE(answer) << "an answer from another client was taken";
        respond(portalBus, portal.handle, expected.code, {{QStringLiteral("uri"), QStringLiteral("file:///shot.png")}});
        ASSERT_TRUE(waitUntil([&] { return answer.has_value(); }));
        EXPECT_EQ(answer->outcome, expected.outcome) << expected.code;
        EXPECT_EQ(answer->code, expected.code);
        EXPECT_EQ(answer->results.value(QStringLiteral("uri")).toString(), QStringLiteral("file:///shot.png"));
    }
}

// A request the portal never answers times out with a clear message, once, and is closed at the
// portal (which takes its dialog away); a late answer changes nothing.
TEST_F(PortalRequestTest, AnUnansweredRequestTimesOutAndIsClosed) {
    int answers = 0;
    PortalRequest::call(
        QDBusConnection::sessionBus(), Portal::screenshotInterface, QStringLiteral("Screenshot"), {QString()}, {},
        &context,
        [&](const PortalResponse& response) {
            ++answers;
            answer = response;
        },
        400);
    ASSERT_TRUE(waitUntil([&] { return answer.has_value(); }, 5000));
    EXPECT_EQ(answer->outcome, PortalResponse::Outcome::timedOut);
    EXPECT_TRUE(answer->error.contains(QLatin1String("did not answer org.freedesktop.portal.Screenshot.Screenshot")))
        << answer->error.toStdString();
    ASSERT_TRUE(portal.request);
    EXPECT_TRUE(waitUntil([&] { return portal.request->closed; }));
    respond(portalBus, portal.handle, 0, {});
    spinEventLoop(300);
    EXPECT_EQ(answers, 1);
}

#include "PortalRequestTest.moc"
