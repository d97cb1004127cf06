#pragma once

#include <QtGlobal>

namespace glimra {

// When this process started, in milliseconds since 1970 (to the kernel's clock tick).
qint64 processStartMsecs();

} // namespace glimra
