#pragma once

#include <QString>

// Shows a file in the desktop's file manager with the file selected, through
// org.freedesktop.FileManager1 ShowItems on the session bus. The call is
// asynchronous (the UI thread never waits for the file manager); when no file
// manager answers it, the file's folder is opened instead. Main thread.
namespace FolderReveal {

void showInFolder(const QString& path);

} // namespace FolderReveal
