/*
 * Holds a capture error: either no displays were available, or a screen-capture service error
 * whose description and permission check it passes on.
 */
#include "app/capture/CaptureError.h"

#include <utility>

CaptureError CaptureError::noDisplays()
{
    return CaptureError();
}

CaptureError::CaptureError(ScreenCaptureError serviceError)
    : m_kind(Kind::service), m_serviceError(std::move(serviceError))
{
}

QString CaptureError::description() const
{
    if (m_kind == Kind::noDisplays) return QStringLiteral("No displays are available to capture.");
    return m_serviceError->description;
}

bool CaptureError::isPermissionDenied() const noexcept
{
    // A noDisplays error carries no service error, so it is never a denied permission.
    return m_serviceError && m_serviceError->isPermissionDenied();
}
