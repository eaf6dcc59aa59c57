// The version the tools print for --version: the project's, set by the build.
#pragma once

#ifndef CALDEN_TOOLS_VERSION
#error "the build defines CALDEN_TOOLS_VERSION as the project's version"
#endif
