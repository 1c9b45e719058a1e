// Linked only into programs that run from the build tree: the modules are
// where the build wrote them, not beside these programs.
#include "base/module.h"

namespace {
[[maybe_unused]] const bool Registered = (SetModuleFolder(QStringLiteral(TELVORIA_MODULE_BUILD_DIR)), true);
} // namespace
