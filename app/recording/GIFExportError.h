#pragma once

#include <QString>

// Why a GIF export failed. The result window shows "GIF export failed: " + description().
struct GIFExportError {
    enum class Kind {
        cannotCreateFile, ///< the GIF (its temporary file beside the target) could not be created
        finalizeFailed,   ///< writing or finishing the GIF failed (disk full, folder gone); nothing left
        cancelled,        ///< stopped through the cancel flag; nothing left, an old GIF untouched
        movie,            ///< the movie could not be read or decoded; cause says why
    };

    Kind kind = Kind::finalizeFailed;
    QString cause; ///< kind movie: what is wrong with the movie; else the system's reason or empty

    /// "The GIF file couldn't be created.", "The GIF couldn't be finished.", "The export was
    /// cancelled." and, for a movie that cannot be read, the cause itself.
    QString description() const;

    friend bool operator==(const GIFExportError&, const GIFExportError&) = default;
};
