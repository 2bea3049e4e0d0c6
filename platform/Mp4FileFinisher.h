#pragma once

#include <filesystem>
#include <optional>
#include <string>

/// Finishes the fragmented MP4 movie at `file` in place, once its writer has closed it, each step synced to
/// the disk (see core/Mp4Finisher.h for what happens to the file and what a crash at any step leaves).
/// Returns nullopt when the movie is finished, otherwise a sentence for the user naming the file and why it
/// could not be finished; the file is then left as it was (or, after a write error, as the fragmented movie of
/// its complete fragments). Blocking file work: call it from the recorder's thread, not the UI thread.
std::optional<std::string> finishFragmentedMp4(const std::filesystem::path& file);
