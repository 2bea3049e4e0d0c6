#include "app/recording/GIFExportError.h"

// Turns each kind into the sentence the user sees; a movie error shows its cause unchanged.
QString GIFExportError::description() const {
    switch (kind) {
    case Kind::cannotCreateFile:
        return QStringLiteral("The GIF file couldn't be created.");
    case Kind::finalizeFailed:
        return QStringLiteral("The GIF couldn't be finished.");
    case Kind::cancelled:
        return QStringLiteral("The export was cancelled.");
    case Kind::movie:
        return cause;
    }
    // Reached only for a value outside the enum's four kinds.
    return cause;
}
