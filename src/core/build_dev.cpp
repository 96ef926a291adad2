/*
 * Defines DevBuild as true for programs that link this definition.
 */
#include "core/build_settings.h"

const bool brindle::TarqBuildSettings::DevBuild = true;
