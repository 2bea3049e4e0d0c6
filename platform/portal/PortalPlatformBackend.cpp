/*
 * Builds the portal backend: the shortcut and capture objects share the bus, and the constructor
 * starts one asynchronous probe whose answer, stored by probed(), feeds unavailable() and tells
 * the shortcut whether GlobalShortcuts exists.
 */
#include "platform/portal/PortalPlatformBackend.h"

#include "platform/SystemLog.h"
#include "platform/portal/PortalRequest.h"

PortalPlatformBackend::PortalPlatformBackend(const QDBusConnection& bus) : shortcut_(bus), capture_(bus) {
    // The probe is tied to the member context_, so its callback cannot run once this backend is
    // destroyed.
    PortalProbe::probe(bus, &context_, [this](const PortalOffer& offer) { probed(offer); });
}

PortalPlatformBackend::~PortalPlatformBackend() = default;

void PortalPlatformBackend::probed(const PortalOffer& offer) {
    offer_ = offer;
    SystemLog::write("desktop portal: " + offer.summary().toStdString());
    shortcut_.setOffered(offer.offers(Portal::globalShortcutsInterface));
}

QStringList PortalPlatformBackend::unavailable() const {
    QStringList reasons{PortalScreenCaptureService::noWindowsReason()};
    // Before the probe answers, only the single-window reason is listed.
    if (!offer_) return reasons;
    if (!offer_->reached) {
        reasons << offer_->error;
        return reasons;
    }
    if (!offer_->offers(Portal::screenshotInterface))
        reasons << QStringLiteral("This desktop's portal takes no screenshots for other programs.");
    if (!offer_->offers(Portal::globalShortcutsInterface)) reasons << PortalGlobalShortcut::absentReason();
    return reasons;
}
