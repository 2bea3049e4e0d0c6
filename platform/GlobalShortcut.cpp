/*
 * Gives the abstract shortcut's virtual destructor its out-of-line definition.
 */
#include "platform/GlobalShortcut.h"

GlobalShortcut::~GlobalShortcut() = default;
