#include "AppIcon.h"

#include <QString>

// Outside any namespace: the resource's initialiser is a global function.
static void LoadIconResources() {
  // The resources live in a static library: the linker keeps them only when
  // they are named.
  static const bool loaded = [] {
    Q_INIT_RESOURCE(tavrin_icons);
    return true;
  }();
  (void)loaded;
}

namespace {
// The sizes the build renders (Tavrin/icons/CMakeLists.txt).
constexpr int kIconSizes[] = {16, 22, 24, 32, 48, 64, 128, 256};
}  // namespace

QIcon AppIcon(bool attention) {
  LoadIconResources();
  QIcon icon;
  const QString state = attention ? QStringLiteral("tavrin-attention") : QStringLiteral("tavrin");
  for (int size : kIconSizes) icon.addFile(QStringLiteral(":/icons/%1-%2.png").arg(state).arg(size), QSize(size, size));
  return icon;
}
